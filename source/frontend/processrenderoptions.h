// The render option vocabulary: every INI key and command-line switch of a
// render, mapped onto the four-character attribute keys that the front end
// and the session read, with the handling of the keys and switches whose
// values need more than a plain type (gammas, declarations, shell-out
// commands, library paths, output file types, ...), the meaning of bare
// strings (scene file, library path or INI file) and the search for INI
// files along the library paths.
#ifndef QEL_FRONTEND_PROCESSRENDEROPTIONS_H
#define QEL_FRONTEND_PROCESSRENDEROPTIONS_H

#include <memory>
#include <string>

#include "frontend/processoptions.h"

namespace qel_frontend
{

/// A name and the number it stands for; a table ends with a null name.
struct NameTableEntry
{
    const char* name;
    int value;
};

/// One output file format: its letter, a key that may restrict the row to
/// one attribute (0: any), the type id and what the format can hold.
struct OutputFileTypeEntry
{
    char letter;
    QELMSType key;
    int typeId;
    bool grayscale;
    bool alpha;
};

/// Up to four extensions of one kind of file, tried in order; unused ones
/// are null.
struct DefaultExtensionEntry
{
    const char* extensions[4];
};

/// The kinds of file of DefaultExtensionTable, in table order.
enum DefaultExtensionKind
{
    kExtensionScene,
    kExtensionInclude,
    kExtensionIni,
    kExtensionCsv,
    kExtensionText,
    kExtensionNone,
    kExtensionDensity,
    kExtensionRadiosityCache,
    kExtensionLog,
    kExtensionBackup,
    kExtensionFont,
    kExtensionKinds
};

/// Every INI key of a render, in table order, ended by a null name.
extern const qel_base::ProcessOptions::IniKeyTable RenderIniKeyTable[];
/// Every command-line switch of a render, in matching order, ended by a null
/// name.
extern const qel_base::ProcessOptions::SwitchTable RenderSwitchTable[];
/// Named gammas ("SRGB" 3).
extern const NameTableEntry GammaNameTable[];
/// Named dither methods ("B2" 4, ..., "FS" 3).
extern const NameTableEntry DitherMethodTable[];
/// The output file formats, ended by a row with letter 0.
extern const OutputFileTypeEntry OutputFileTypeTable[];
extern const DefaultExtensionEntry DefaultExtensionTable[kExtensionKinds];

/// Upper-cases `text` in place and looks it up exactly; -1 when absent.
int LookupNameTable(const NameTableEntry* table, std::string& text);

class ProcessRenderOptions : public qel_base::ProcessOptions
{
public:
    /// Candidate file names are limited to this many characters.
    static constexpr std::size_t kMaxFileNameLength = 1023;

    ProcessRenderOptions();
    ~ProcessRenderOptions() override;

    int ParseSpecialIniOption(const IniKeyTable* row, const char* value, QELMS_Object& object) override;
    int ParseSpecialSwitch(const SwitchTable* row, const char* value, QELMS_Object& object, bool flag) override;
    int WriteSpecialIniOption(const IniKeyTable* row, QELMS_Object& object, qel_base::OTextStream& file) override;
    /// Every key but "Bits_Per_Colour", so that 'BPCo' is written once.
    bool IniOptionIsWritable(const IniKeyTable* row) override;
    /// A scene file (".qel"), a library path (ending in '/' or '\') or an
    /// INI file with an optional [section].
    int HandleUnknownString(const char* text, QELMS_Object& object) override;
    std::unique_ptr<qel_base::ITextStream> OpenIniForRead(const char* name, QELMS_Object& object) override;
    std::unique_ptr<qel_base::OTextStream> OpenIniForWrite(const char* name, QELMS_Object& object) override;

    /// Finds an INI file as named, with ".ini" or ".INI" appended, and then
    /// in each library path ('LibP') of the object; null when the session
    /// refuses reading it or it is nowhere.
    std::unique_ptr<qel_base::ITextStream> OpenFileWithExtension(const char* name, QELMS_Object& object);

    /// The type id of an output format letter (any case) and whether it
    /// can be written in grayscale; -1 for an unknown letter.
    static int ParseOutputFileType(char letter, QELMSType key, bool* grayscale);
    /// The row of a type id, or null.
    static const OutputFileTypeEntry* FindOutputFileType(int typeId);
};

} // namespace qel_frontend

#endif

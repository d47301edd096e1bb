// The option processor: turns INI files, command-line strings and the
// switches and bare file names in them into attributes of one option object
// keyed by four-character codes, and writes such an object back out as an
// INI file. It knows no vocabulary of its own: the keys and switches come
// from two tables given to the constructor, and virtual operations let a
// derived class handle special options, bare strings, file opening and the
// reporting of errors.
//
// It lives beside the message system's users rather than with the other
// base services because its results are message-system objects. One
// processor is used by one thread at a time: it keeps the list of the INI
// files it is reading, so that a file that includes itself is refused.
#ifndef QEL_FRONTEND_PROCESSOPTIONS_H
#define QEL_FRONTEND_PROCESSOPTIONS_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/stringutilities.h"
#include "base/textstream.h"
#include "qelms/qelmscpp.h"

namespace qel_base
{

/// 8-bit text read as UTF-8, one unit per character. A sequence that is not
/// valid UTF-8 yields its bytes one unit each (read as Latin-1); characters
/// beyond 16 bits become U+FFFD.
UCS2String ConvertUTF8ToUCS2(const std::string& text);
/// Every unit written as UTF-8 (one to three bytes).
std::string ConvertUCS2ToUTF8(const UCS2String& text);

class ProcessOptions
{
public:
    /// One INI key: its name, the attribute key and the value type ('BOOL',
    /// 'INT4', 'FLT4', 'U2ST', 'CSTR' or '****' for a key that the derived
    /// class handles). Key and type 0 mark an obsolete key. A table ends with
    /// a row whose name is null.
    struct IniKeyTable
    {
        const char* keyName;
        QELMSType key;
        QELMSType type;
    };

    /// One switch: its name, the attribute key, the value type ('NULL' for a
    /// switch without a value) and the boolean attribute that the prefix sets
    /// ('NULL' for none). Rows are matched in order by prefix, so a longer
    /// switch comes before any switch that is a prefix of it. A table ends
    /// with a row whose name is null.
    struct SwitchTable
    {
        const char* switchName;
        QELMSType key;
        QELMSType type;
        QELMSType flagKey;
    };

    /// The special value type, handled by the derived class.
    static constexpr QELMSType kTypeSpecial = kQELMSWildcard;
    /// The longest value an INI file may give one key.
    static constexpr std::size_t kMaxValueLength = 65535;
    /// How deeply INI files may include each other.
    static constexpr int kMaxIniNesting = 32;

    ProcessOptions(const IniKeyTable* iniTable, const SwitchTable* switchTable);
    virtual ~ProcessOptions();
    ProcessOptions(const ProcessOptions&) = delete;
    ProcessOptions& operator=(const ProcessOptions&) = delete;

    /// Reads the INI file "file" or "file[section]" into the object.
    /// 0 on success, -7 after a parse error, -8 when the file cannot be
    /// opened, -1 for a "[" without "]", -30 when INI files nest too deeply.
    int ParseIniFile(const char* name, QELMS_Object& object);
    /// Reads one command-line string into the object; 0 on success.
    int ParseCommandLine(const char* text, QELMS_Object& object);
    /// Writes every writable key the object holds as an INI file; -8 when the
    /// file may not or cannot be written.
    int WriteIniFile(const char* name, QELMS_Object& object);
    /// Writes the line (or lines) of one INI key, nothing when the object
    /// lacks the key.
    int WriteOption(const IniKeyTable* row, QELMS_Object& object, OTextStream& file);

    /// True when the text, compared ignoring case with "on", "true", "yes"
    /// and "1" in turn, shows no difference before the shorter text ends (so
    /// an empty text is true).
    static bool IsTrue(const char* value);

    /// A decimal integer as a "%d" scan reads it: leading blanks, a sign and
    /// the digits, anything after them left (`end` gets the first character
    /// not read). Values beyond 32 bits saturate.
    static bool ScanInteger(const char* text, std::int32_t& value, const char** end = nullptr);
    /// A floating-point number as a "%lf" scan reads it.
    static bool ScanDouble(const char* text, double& value);
    /// The nearest float; values beyond the float range become infinities.
    static float ToFloat(double value);

    /// The INI row of that name (compared ignoring case), or null.
    const IniKeyTable* FindIniKey(const char* name) const;
    const IniKeyTable* IniKeys() const { return mIniTable; }
    const SwitchTable* Switches() const { return mSwitchTable; }

    // Operations a derived class may replace. Codes: 0 success, 1 declines
    // the token (it is then read as a bare string), anything else an error.

    virtual int ParseSpecialIniOption(const IniKeyTable* row, const char* value, QELMS_Object& object);
    virtual int ParseSpecialSwitch(const SwitchTable* row, const char* value, QELMS_Object& object, bool flag);
    virtual int WriteSpecialIniOption(const IniKeyTable* row, QELMS_Object& object, OTextStream& file);
    virtual bool IniOptionIsWritable(const IniKeyTable* row);
    /// Never called by the processor itself.
    virtual bool HandleUnknownSwitch();
    /// A bare string (neither switch nor key); the base ignores it.
    virtual int HandleUnknownString(const char* text, QELMS_Object& object);
    /// The INI file's text stream, or null when it cannot be found or opened.
    virtual std::unique_ptr<ITextStream> OpenIniForRead(const char* name, QELMS_Object& object) = 0;
    virtual std::unique_ptr<OTextStream> OpenIniForWrite(const char* name, QELMS_Object& object) = 0;
    /// Formats at most 1023 characters and writes them and a line feed to
    /// the standard error stream.
    virtual void ParseError(const char* format, ...) __attribute__((format(printf, 2, 3)));
    /// The same, followed by the INI file's name and current line.
    virtual void ParseErrorAt(ITextStream* file, const char* format, ...) __attribute__((format(printf, 3, 4)));
    virtual void WriteError(const char* format, ...) __attribute__((format(printf, 2, 3)));

protected:
    /// Applies a key's value by the key's type.
    int ParseKeyValue(const IniKeyTable* row, const char* value, QELMS_Object& object);
    /// Applies a switch: sets its flag attribute, then its value.
    int ParseSwitchValue(const SwitchTable* row, const char* value, QELMS_Object& object, bool flag);

private:
    class IniReader;
    class CommandLineReader;

    int ParseIniStream(ITextStream& stream, const char* fileName, const std::string& section, bool hasSection,
                       QELMS_Object& object);
    /// The first row whose name starts the token and whose value-ness fits,
    /// with the value it leaves; null when none.
    const SwitchTable* MatchSwitch(const std::string& token, bool quoted, const std::string& quotedValue,
                                   std::string& value) const;
    /// Sets the flag attribute when there is one, then stores the value under
    /// the key by its type; `kind` ("option" or "switch") and `name` go into
    /// the error texts. A type that is no plain value is left to `other`,
    /// whose code is returned. A failure of the object is a parse error.
    template <typename Other>
    int ParseTypedValue(QELMSType key, QELMSType type, QELMSType flagKey, bool flag, const char* kind, const char* name,
                        const char* value, QELMS_Object& object, Other other);

    const IniKeyTable* mIniTable;
    const SwitchTable* mSwitchTable;
    /// The INI files being read, outermost first, to refuse an INI file that
    /// includes itself.
    std::vector<std::string> mOpenIniFiles;
    /// While the command line hands a bare string to HandleUnknownString:
    /// the bare string just before it, when that one came right before it
    /// (only blanks between), so that a section given apart from its file
    /// name ("test.ini [big]") can be named with it.
    std::string mBareBefore;
};

} // namespace qel_base

#endif

// The message system's class layer: wrappers that own one value each and
// turn every non-zero code of the function layer into a qel_base::Exception
// (code set, the code's text as message, the operation's name as function).
//
// Storing moves: Set and Append leave their source wrapper 'NULL', and
// sending consumes the message. Reading copies: Get, GetNth, the copy
// constructors, assignment and CopyOut make deep copies. The constructors
// from a raw QELMSValue take the value over (the caller's record is left
// 'NULL').
#ifndef QEL_QELMS_QELMSCPP_H
#define QEL_QELMS_QELMSCPP_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/stringutilities.h"
#include "qelms/qelmscontext.h"
#include "qelms/qelmsvalue.h"

class QELMS_Object;
class QELMS_Message;
class QELMS_List;
class QELMS_Attribute;
class QELMS_MessageReceiver;

/// Holds one value, 'NULL' after construction.
class QELMS_Container
{
public:
    QELMS_Container();
    virtual ~QELMS_Container();
    QELMS_Container(const QELMS_Container&) = delete;
    QELMS_Container& operator=(const QELMS_Container&) = delete;

    /// The type of the value held.
    QELMSType GetValueType() const { return mValue.type; }

protected:
    QELMSValue mValue;

    friend class QELMS_Object;
    friend class QELMS_List;
    friend class QELMS_MessageReceiver;
    friend void QELMS_SendMessage(QELMSContext*, QELMS_Message&, QELMS_Object*, int);
};

/// An object of attributes keyed by four-character codes, or 'NULL' while
/// empty.
class QELMS_Object : public QELMS_Container
{
public:
    /// Byte sink of message-object records.
    class OutputStream
    {
    public:
        virtual ~OutputStream();
        /// True while the sink is good.
        virtual bool write(const void* bytes, std::size_t count) = 0;
    };
    /// Byte source of message-object records.
    class InputStream
    {
    public:
        virtual ~InputStream();
        /// True when all count bytes were read.
        virtual bool read(void* buffer, std::size_t count) = 0;
    };
    /// Adaptors over the base byte streams (qel_base::OStream and
    /// qel_base::IStream); they hold a reference to the stream.
    template <class T> class OutputStreamT;
    template <class T> class InputStreamT;

    QELMS_Object();
    explicit QELMS_Object(QELMSType objectClass);
    QELMS_Object(const QELMS_Object& other);
    /// Takes the value over.
    explicit QELMS_Object(QELMSValue& value);
    ~QELMS_Object() override;
    QELMS_Object& operator=(const QELMS_Object& other);

    /// Move the source's value in under the key; the source is left 'NULL'.
    void Set(QELMSType key, QELMS_Object& source);
    void Set(QELMSType key, QELMS_List& source);
    void Set(QELMSType key, QELMS_Attribute& source);
    /// Replace the target's value by a copy of the attribute.
    void Get(QELMSType key, QELMS_Object& target);
    void Get(QELMSType key, QELMS_List& target);
    void Get(QELMSType key, QELMS_Attribute& target);

    void SetBool(QELMSType key, bool value);
    void SetInt(QELMSType key, std::int32_t value);
    void SetLong(QELMSType key, std::int64_t value);
    void SetFloat(QELMSType key, float value);
    void SetString(QELMSType key, const char* value);
    void SetUCS2String(QELMSType key, const qel_base::UCS2* value);
    void SetIntVector(QELMSType key, const std::vector<int>& value);

    bool GetBool(QELMSType key);
    std::int32_t GetInt(QELMSType key);
    std::int64_t GetLong(QELMSType key);
    /// Accepts 'INT4' too.
    float GetFloat(QELMSType key);
    QELMSType GetType(QELMSType key);
    std::string GetString(QELMSType key);
    qel_base::UCS2String GetUCS2String(QELMSType key);
    std::vector<float> GetFloatVector(QELMSType key);
    /// The elements of a 'VFL4' attribute, in place.
    struct FloatSpan
    {
        const float* data; ///< null when there are none
        std::size_t size;
    };
    /// GetFloatVector without the copy: the elements stay the attribute's
    /// and are valid only until the object changes. It fails as
    /// GetFloatVector does.
    FloatSpan GetFloatVectorInPlace(QELMSType key);
    std::vector<int> GetIntVector(QELMSType key);

    /// The default when the object is locked or has no such key; a wrong type
    /// still throws.
    bool GetBoolOrDefault(QELMSType key, bool defaultValue);
    std::int32_t GetIntOrDefault(QELMSType key, std::int32_t defaultValue);
    std::int64_t GetLongOrDefault(QELMSType key, std::int64_t defaultValue);
    float GetFloatOrDefault(QELMSType key, float defaultValue);
    std::string GetStringOrDefault(QELMSType key, const char* defaultValue);
    /// The default is widened byte by byte.
    qel_base::UCS2String GetUCS2StringOrDefault(QELMSType key, const char* defaultValue);

    /// False also while the object is locked.
    bool HasKey(QELMSType key);
    /// A deep copy of the raw value, owned by the caller.
    QELMSValue CopyOut() const;

    /// Appends one message-object record of the object.
    void Write(OutputStream& stream);
    /// The bytes of the object's record, for WriteRecord; throws what
    /// Write throws for an object that makes no record.
    std::size_t RecordSize();
    /// The object's record, the very bytes Write appends, made in place at
    /// `out`, which has room for `size` = RecordSize() bytes.
    void WriteRecord(unsigned char* out, std::size_t size);
    /// Replaces the object's content by the next record of the stream.
    void Read(InputStream& stream);
};

/// An object used as a message (class 'MCLA', identifier 'MIDE', source
/// 'MSRC', destination 'MDST').
class QELMS_Message : public QELMS_Object
{
public:
    QELMS_Message();
    /// Takes the value over.
    explicit QELMS_Message(QELMSValue& value);
    QELMS_Message(const QELMS_Message& other);
    /// Deep copy.
    explicit QELMS_Message(const QELMS_Object& object);
    /// Deep copy, then the class and identifier set.
    QELMS_Message(const QELMS_Object& object, QELMSType messageClass, QELMSType identifier);
    /// A new object with 'OCLA', then the class and identifier set.
    QELMS_Message(QELMSType objectClass, QELMSType messageClass, QELMSType identifier);
    ~QELMS_Message() override;
    QELMS_Message& operator=(const QELMS_Message& other);

    QELMSType GetClass();
    QELMSType GetIdentifier();
    QELMSAddress GetSourceAddress();
    void SetSourceAddress(QELMSAddress address);
    void SetDestinationAddress(QELMSAddress address);
};

/// A list of values.
class QELMS_List : public QELMS_Container
{
public:
    QELMS_List();
    QELMS_List(const QELMS_List& other);
    ~QELMS_List() override;
    QELMS_List& operator=(const QELMS_List& other);

    /// Moves the source's value in at the end; the source is left 'NULL'.
    void Append(QELMS_Object& source);
    void Append(QELMS_Attribute& source);
    /// Replaces the target's value by a copy of item n, counted from 1.
    void GetNth(int n, QELMS_Object& target);
    void GetNth(int n, QELMS_Attribute& target);
    int GetListSize() const;
};

/// A plain value of any other type.
class QELMS_Attribute : public QELMS_Container
{
public:
    QELMS_Attribute();
    QELMS_Attribute(const QELMS_Attribute& other);
    /// 'VFL4'; an empty vector throws -1.
    explicit QELMS_Attribute(const std::vector<float>& value);
    /// 'VFL4' of `count` elements that the caller fills in place through
    /// `elements`, which points into the attribute's own block (left
    /// uninitialised) until the attribute is set into an object, changed or
    /// destroyed. Saves building a vector only to copy it; a count of zero
    /// throws -1, one beyond the value size limit -3.
    QELMS_Attribute(std::size_t count, float*& elements);
    /// 'VIN4'; an empty vector throws -1.
    explicit QELMS_Attribute(const std::vector<int>& value);
    /// 'U2ST' of 2 * length + 2 bytes.
    explicit QELMS_Attribute(const qel_base::UCS2String& value);
    ~QELMS_Attribute() override;
    QELMS_Attribute& operator=(const QELMS_Attribute& other);

    /// QELMSAttr_Get: size is the buffer size in and the value size out.
    void Get(QELMSType type, void* buffer, int& size) const;
    /// Element count of a vector; other types throw -4.
    int GetVectorSize() const;
    std::vector<float> GetFloatVector() const;
    std::vector<int> GetIntVector() const;
    qel_base::UCS2String GetUCS2String() const;
};

/// Sends the message (consumed: 'NULL' after success, an empty object after a
/// failure, which is thrown with its code). In mode 2 the reply arrives in
/// the result object.
void QELMS_SendMessage(QELMSContext* context, QELMS_Message& message, QELMS_Object* result, int mode);
/// The same without a context, mode 1; the message must carry 'MSRC'.
void QELMS_SendMessage(QELMS_Message& message);

template <class T> class QELMS_Object::OutputStreamT : public QELMS_Object::OutputStream
{
public:
    explicit OutputStreamT(T& stream) : mStream(stream) {}
    bool write(const void* bytes, std::size_t count) override
    {
        if (count != 0)
            mStream.WriteBytes(bytes, count); // skipped on a failed stream; a short write fails it
        return !mStream.fail();
    }

private:
    T& mStream;
};

template <class T> class QELMS_Object::InputStreamT : public QELMS_Object::InputStream
{
public:
    explicit InputStreamT(T& stream) : mStream(stream) {}
    bool read(void* buffer, std::size_t count) override
    {
        mStream.ReadBytes(buffer, count);
        return !mStream.fail();
    }

private:
    T& mStream;
};

#endif

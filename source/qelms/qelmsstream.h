// The stream form of values and the message buffer that carries a message
// (and, for a request, its result object) between contexts.
//
// Every number in a stream is big-endian; a four-character code is written
// as its characters in reading order. One value is its type code, a 32-bit
// length field and a body whose form depends on the type (see the table in
// qelmsstream.cpp). The decoder treats its input as hostile: every count and
// length is checked against the bytes that remain before anything is
// allocated, and nesting is bounded.
//
// Message buffer: "QELVYNMS", version 0x351, total size, send mode, object
// count (1 or 2), size of the message stream, the message stream and, with a
// result object, its size and stream.
#ifndef QEL_QELMS_QELMSSTREAM_H
#define QEL_QELMS_QELMSSTREAM_H

#include <cstddef>
#include <cstdint>

#include "qelms/qelmsvalue.h"

/// The 8 signature bytes of message buffers and message-object records.
constexpr char kQELMSSignature[9] = "QELVYNMS";
constexpr std::uint32_t kQELMSBufferVersion = 0x351;
constexpr std::size_t kQELMSBufferHeaderSize = 28;
/// Nesting of objects and lists that the decoder accepts.
constexpr int kQELMSMaxNesting = 128;

/// Prepares the byte order of the codec. The codec composes big-endian
/// numbers by shifts on every host, so there is nothing to prepare; the call
/// stays so that code which prepares the codec before it opens a context
/// keeps working unchanged.
void QELMSStream_InitByteOrder();

/// Encoded size of a value in bytes; a null value counts 0.
std::size_t QELMSStream_ValueSize(const QELMSValue* value);

/// Writes the value; `remaining` is the room in the output and is decremented
/// by what was written. Returns the bytes written (less than the value's size
/// only when the room ran out).
std::size_t QELMSStream_WriteValue(const QELMSValue* value, unsigned char* out, std::size_t* remaining);

/// Decodes one value into `value` (owned by the caller afterwards; 'NULL' on
/// failure). `remaining` is decremented by what was consumed. Returns the
/// bytes consumed, 0 when the input holds no complete, well-formed value.
std::size_t QELMSStream_ReadValue(QELMSValue* value, const unsigned char* in, std::size_t* remaining);

/// The 10-byte address body: 0x01, 0x08, then the address in host order.
std::size_t QELMSStream_WriteAddress(QELMSAddress address, unsigned char* out, std::size_t* remaining);
/// Reads an address body of `length` bytes: the address when it begins with
/// 0x01 0x08 and is at least 10 bytes long, else 0.
QELMSAddress QELMSStream_ReadAddress(const unsigned char* in, std::size_t length);

/// Builds the message buffer of a message and, when `result` is given, its
/// result object, in one exactly sized block from std::malloc.
/// 0, -2 (no memory) or -3 (larger than a buffer's 32-bit size field).
int QELMSStream_EncodeMessage(const QELMSValue* message, const QELMSValue* result, int mode, unsigned char** buffer,
                              std::size_t* length);

/// Checks and decodes a received buffer. On success the message, the result
/// object (left 'NULL' when the buffer carries none), the mode and the object
/// count are set; on failure nothing is held and -6 is returned.
int QELMSStream_DecodeMessage(const unsigned char* buffer, std::size_t length, QELMSValue* message, QELMSValue* result,
                              int* mode, int* count);

#endif

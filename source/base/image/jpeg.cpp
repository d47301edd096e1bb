// JPEG reader and writer on libjpeg.
//
// Every library call runs inside RunReadStep or RunWriteStep, which arm the
// context's jump buffer in a frame that holds no C++ objects. The error
// callback formats the library's message into the context and jumps back
// there; so do the stream callbacks when the output stream fails. Between
// the armed frame and the jump there are only the library's frames and
// callbacks whose locals need no destruction.
//
// A stream that ends gives the library an end-of-image marker (and the
// library's "premature end" warning) instead of nothing, so a truncated file
// cannot make it wait for data for ever; a file whose data ends before its
// last scanline is then refused, and so is one whose compressed data the
// library reports as undecodable.
#include "base/image/jpeg.h"

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

#include "base/exception.h"
#include "base/fileinputoutput.h"
#include "base/image/encoding.h"
#include "base/image/metadata.h"
#include "base/image/readersupport.h"

namespace qel_base
{

namespace Jpeg
{

namespace
{

const char* const kReadName = "qel_base::Jpeg::Read";
const char* const kWriteName = "qel_base::Jpeg::Write";
const std::size_t kBufferSize = 1024;

/// What the callbacks report back to the armed frame; the first part of
/// both contexts. All of it is trivially destructible.
struct CallState
{
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    /// The function that noticed the failure, when not the reader or writer.
    const char* failFunction;
};

struct ReadContext : CallState
{
    jpeg_error_mgr error;
    jpeg_source_mgr source;
    JOCTET buffer[kBufferSize];
    jpeg_decompress_struct info;
    IStream* stream;
    /// The stream ended and the library was given an end-of-image marker,
    /// when it had returned `endLine` scanlines.
    bool endOfFile;
    unsigned endLine;
    /// The library ran out of compressed data inside a scan.
    bool hitMarker;
    /// The library found entropy-coded data it could not decode; the first
    /// such warning.
    bool damaged;
    char damage[JMSG_LENGTH_MAX];
};

struct WriteContext : CallState
{
    jpeg_error_mgr error;
    jpeg_destination_mgr destination;
    JOCTET buffer[kBufferSize];
    jpeg_compress_struct info;
    OStream* stream;
};

inline CallState* StateOf(j_common_ptr cinfo)
{
    return static_cast<CallState*>(cinfo->client_data);
}

void OutputMessage(j_common_ptr cinfo)
{
    (*cinfo->err->format_message)(cinfo, StateOf(cinfo)->message);
}

void ErrorExit(j_common_ptr cinfo)
{
    OutputMessage(cinfo);
    std::longjmp(StateOf(cinfo)->jump, 1);
}

/// Warnings of the reader. Those that say the compressed pixel data itself
/// is damaged (a code that no table holds, restart markers out of order) are
/// kept, since the pixels they concern are lost; the others (stray bytes
/// between markers, unusual progressions) leave the picture intact.
void EmitReadMessage(j_common_ptr cinfo, int level)
{
    if (level >= 0)
        return; // trace messages
    jpeg_error_mgr* err = cinfo->err;
    ++err->num_warnings;
    const int code = err->msg_code;
    ReadContext* ctx = static_cast<ReadContext*>(StateOf(cinfo));
    if (code == JWRN_HIT_MARKER)
        ctx->hitMarker = true;
    if (code != JWRN_HUFF_BAD_CODE && code != JWRN_ARITH_BAD_CODE && code != JWRN_MUST_RESYNC)
        return;
    if (!ctx->damaged)
    {
        ctx->damaged = true;
        (*err->format_message)(cinfo, ctx->damage);
    }
}

/// Records a failure of our own and jumps back to the armed frame.
[[noreturn]] void Abandon(j_common_ptr cinfo, const char* function, const char* message)
{
    CallState* state = StateOf(cinfo);
    std::snprintf(state->message, sizeof(state->message), "%s", message);
    state->failFunction = function;
    std::longjmp(state->jump, 1);
}

void PrepareErrors(CallState& state, jpeg_error_mgr& error)
{
    state.message[0] = '\0';
    state.failFunction = nullptr;
    jpeg_std_error(&error);
    error.error_exit = ErrorExit;
    error.output_message = OutputMessage;
}

/// The recorded failure as an exception.
Exception Failure(const CallState& state, const char* function, const char* fallback)
{
    const char* where = state.failFunction != nullptr ? state.failFunction : function;
    if (state.message[0] != '\0')
        return QEL_EXCEPTION(where, ErrFileAccess, std::string(state.message));
    return QEL_EXCEPTION(where, ErrFileAccess, fallback);
}

// ---- data source ---------------------------------------------------------------

inline ReadContext* ReadContextOf(j_decompress_ptr cinfo)
{
    return static_cast<ReadContext*>(StateOf(reinterpret_cast<j_common_ptr>(cinfo)));
}

void InitSource(j_decompress_ptr cinfo)
{
    ReadContext* ctx = ReadContextOf(cinfo);
    ctx->source.next_input_byte = ctx->buffer;
    ctx->source.bytes_in_buffer = 0;
}

boolean FillInputBuffer(j_decompress_ptr cinfo)
{
    ReadContext* ctx = ReadContextOf(cinfo);
    std::size_t n = 0;
    while (n < kBufferSize)
    {
        const int c = ctx->stream->GetChar();
        if (c < 0)
            break;
        ctx->buffer[n++] = JOCTET(c);
    }
    if (n == 0)
    {
        // Nothing left: hand the library an end-of-image marker, as its own
        // file source does, so that it finishes instead of asking again.
        WARNMS(cinfo, JWRN_JPEG_EOF);
        if (!ctx->endOfFile)
            ctx->endLine = cinfo->output_scanline;
        ctx->endOfFile = true;
        ctx->buffer[0] = JOCTET(0xFF);
        ctx->buffer[1] = JOCTET(JPEG_EOI);
        n = 2;
    }
    ctx->source.next_input_byte = ctx->buffer;
    ctx->source.bytes_in_buffer = n;
    return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long count)
{
    if (count <= 0)
        return;
    ReadContext* ctx = ReadContextOf(cinfo);
    const std::size_t n = std::size_t(count);
    if (n > ctx->source.bytes_in_buffer)
    {
        const std::size_t beyond = n - ctx->source.bytes_in_buffer;
        ctx->source.bytes_in_buffer = 0;
        ctx->stream->Seek(std::int64_t(beyond), 1);
    }
    else
    {
        ctx->source.next_input_byte += n;
        ctx->source.bytes_in_buffer -= n;
    }
}

void TermSource(j_decompress_ptr) {}

// ---- data destination ----------------------------------------------------------

inline WriteContext* WriteContextOf(j_compress_ptr cinfo)
{
    return static_cast<WriteContext*>(StateOf(reinterpret_cast<j_common_ptr>(cinfo)));
}

void InitDestination(j_compress_ptr cinfo)
{
    WriteContext* ctx = WriteContextOf(cinfo);
    ctx->destination.next_output_byte = ctx->buffer;
    ctx->destination.free_in_buffer = kBufferSize;
}

boolean EmptyOutputBuffer(j_compress_ptr cinfo)
{
    WriteContext* ctx = WriteContextOf(cinfo);
    if (!ctx->stream->fail())
        ctx->stream->WriteBytes(ctx->buffer, kBufferSize);
    if (ctx->stream->fail())
        Abandon(reinterpret_cast<j_common_ptr>(cinfo), "qel_base::Jpeg::write_empty_output_buffer",
                "Failed to write JPEG data to disk");
    ctx->destination.next_output_byte = ctx->buffer;
    ctx->destination.free_in_buffer = kBufferSize;
    return TRUE;
}

void TermDestination(j_compress_ptr cinfo)
{
    WriteContext* ctx = WriteContextOf(cinfo);
    const std::size_t n = kBufferSize - ctx->destination.free_in_buffer;
    if (n > 0 && !ctx->stream->fail())
        ctx->stream->WriteBytes(ctx->buffer, n);
    if (ctx->stream->fail())
        Abandon(reinterpret_cast<j_common_ptr>(cinfo), "qel_base::Jpeg::write_term_destination",
                "Failed to write final JPEG data block to disk");
}

// ---- guarded library calls -----------------------------------------------------

enum ReadStep
{
    ReadHeader,
    StartDecompress,
    ReadScanline,
    FinishDecompress
};

/// One library step with the jump buffer armed; false when it failed.
bool RunReadStep(ReadContext& ctx, ReadStep step, JSAMPROW row)
{
    if (setjmp(ctx.jump))
        return false;
    switch (step)
    {
    case ReadHeader:
        jpeg_create_decompress(&ctx.info);
        ctx.source.init_source = InitSource;
        ctx.source.fill_input_buffer = FillInputBuffer;
        ctx.source.skip_input_data = SkipInputData;
        ctx.source.resync_to_restart = jpeg_resync_to_restart;
        ctx.source.term_source = TermSource;
        ctx.source.next_input_byte = nullptr;
        ctx.source.bytes_in_buffer = 0;
        ctx.info.src = &ctx.source;
        jpeg_read_header(&ctx.info, TRUE);
        break;
    case StartDecompress:
        jpeg_start_decompress(&ctx.info);
        break;
    case ReadScanline:
        if (jpeg_read_scanlines(&ctx.info, &row, 1) != 1)
            return false;
        break;
    case FinishDecompress:
        jpeg_finish_decompress(&ctx.info);
        break;
    }
    return true;
}

enum WriteStep
{
    StartCompress,
    WriteScanline,
    FinishCompress
};

struct WriteSettings
{
    unsigned width;
    unsigned height;
    bool grey;
    int quality;
    const char* comment;
    unsigned commentLength;
};

bool RunWriteStep(WriteContext& ctx, WriteStep step, const WriteSettings& s, JSAMPROW row)
{
    if (setjmp(ctx.jump))
        return false;
    jpeg_compress_struct& info = ctx.info;
    switch (step)
    {
    case StartCompress:
        jpeg_create_compress(&info);
        ctx.destination.init_destination = InitDestination;
        ctx.destination.empty_output_buffer = EmptyOutputBuffer;
        ctx.destination.term_destination = TermDestination;
        info.dest = &ctx.destination;
        info.image_width = s.width;
        info.image_height = s.height;
        info.input_components = s.grey ? 1 : 3;
        info.in_color_space = s.grey ? JCS_GRAYSCALE : JCS_RGB;
        jpeg_set_defaults(&info);
        jpeg_set_colorspace(&info, s.grey ? JCS_GRAYSCALE : JCS_YCbCr);
        jpeg_set_quality(&info, s.quality, TRUE);
        if (!s.grey)
        {
            // Every component at full resolution.
            info.comp_info[0].h_samp_factor = 1;
            info.comp_info[0].v_samp_factor = 1;
        }
        jpeg_start_compress(&info, TRUE);
        jpeg_write_marker(&info, JPEG_COM, reinterpret_cast<const JOCTET*>(s.comment), s.commentLength);
        break;
    case WriteScanline:
        jpeg_write_scanlines(&info, &row, 1);
        break;
    case FinishCompress:
        jpeg_finish_compress(&info);
        break;
    }
    return true;
}

} // namespace

// ---- reading -------------------------------------------------------------------

Image* Read(IStream* file, ImageReadOptions& options)
{
    std::unique_ptr<ReadContext> ctx(new ReadContext());
    PrepareErrors(*ctx, ctx->error);
    ctx->error.emit_message = EmitReadMessage;
    ctx->info.err = &ctx->error;
    ctx->info.client_data = static_cast<CallState*>(ctx.get());
    ctx->stream = file;
    ctx->endOfFile = false;
    ctx->endLine = 0;
    ctx->hitMarker = false;
    ctx->damaged = false;
    struct Destroy
    {
        jpeg_decompress_struct* info;
        ~Destroy() { jpeg_destroy_decompress(info); }
    } destroy{&ctx->info};

    const std::int64_t fileBytes = ImageReaderSupport::RemainingBytes(file);
    if (!RunReadStep(*ctx, ReadHeader, nullptr))
        throw Failure(*ctx, kReadName, "Cannot read JPEG image");
    if (ctx->info.out_color_space != JCS_GRAYSCALE && ctx->info.out_color_space != JCS_RGB)
        throw QEL_EXCEPTION(kReadName, ErrFileAccess, "Unsupported color format in JPEG image");
    // Huffman-coded data takes at least two bits for every block of the first
    // component (one in the first scan of a progressive file), so a header
    // that claims more blocks than the file can code is refused before any
    // image storage is made. Arithmetic coding has no such floor.
    if (fileBytes >= 0 && !ctx->info.arith_code)
    {
        const jpeg_component_info& first = ctx->info.comp_info[0];
        const std::uint64_t blocks = std::uint64_t(first.width_in_blocks) * first.height_in_blocks;
        const std::uint64_t bitsPerBlock = ctx->info.progressive_mode ? 1 : 2;
        if (blocks * bitsPerBlock > std::uint64_t(fileBytes) * 8)
            throw QEL_EXCEPTION(kReadName, ErrFileAccess, "Premature end of JPEG file");
    }
    // Before the library makes its own buffers for the picture: a
    // progressive file takes memory for every coefficient of the picture.
    ImageReaderSupport::CheckPixelCount(kReadName, "JPEG", ctx->info.image_width, ctx->info.image_height);

    SharedGammaCurve curve = AssumedSRGBReadCurve(options);

    if (!RunReadStep(*ctx, StartDecompress, nullptr))
        throw Failure(*ctx, kReadName, "Cannot read JPEG image");
    const unsigned width = ctx->info.output_width;
    const unsigned height = ctx->info.output_height;
    const unsigned components = unsigned(ctx->info.output_components);
    if (components != 1 && components != 3)
        throw QEL_EXCEPTION(kReadName, ErrFileAccess, "Unsupported color format in JPEG image");

    const bool linear = !curve || curve->IsNeutral();
    Image::PixelFormat format = components == 1 ? (linear ? Image::Gray8 : Image::NonlinearGray8)
                                                : (linear ? Image::RGB8 : Image::NonlinearRGB8);
    if (options.pixelFormat != 0)
        format = Image::PixelFormat(options.pixelFormat);
    std::unique_ptr<Image> image(Image::Create(width, height, format));
    if (curve)
        image->TryAdoptGammaCurve(curve, 255);

    std::vector<JSAMPLE> row;
    try
    {
        row.resize(std::size_t(width) * components);
    }
    catch (const std::bad_alloc&)
    {
        ImageReaderSupport::ThrowOutOfMemory(kReadName);
    }
    // The library reads a little ahead, so a file that lacks only its end
    // marker meets the end of the stream in its last rows of blocks, with all
    // its data read. A file that is cut short meets it earlier, or inside a
    // scan's data.
    const unsigned lastRows = 2u * unsigned(ctx->info.max_v_samp_factor) * unsigned(ctx->info.min_DCT_scaled_size);
    for (unsigned y = 0; y < height; ++y)
    {
        if (!RunReadStep(*ctx, ReadScanline, row.data()))
            throw Failure(*ctx, kReadName, "Cannot read JPEG image");
        if (ctx->endOfFile && (ctx->hitMarker || std::uint64_t(ctx->endLine) + lastRows < height))
            throw QEL_EXCEPTION(kReadName, ErrFileAccess, "Premature end of JPEG file");
        if (ctx->damaged)
            throw QEL_EXCEPTION(kReadName, ErrFileAccess, std::string(ctx->damage));
        const JSAMPLE* p = row.data();
        if (components == 3)
            for (unsigned x = 0; x < width; ++x, p += 3)
                StoreEncodedRGB(image.get(), x, y, curve, 255, p[0], p[1], p[2]);
        else
            for (unsigned x = 0; x < width; ++x)
                StoreEncodedGray(image.get(), x, y, curve, 255, p[x]);
    }
    if (!RunReadStep(*ctx, FinishDecompress, nullptr))
        throw Failure(*ctx, kReadName, "Cannot read JPEG image");
    return image.release();
}

// ---- writing -------------------------------------------------------------------

void Write(OStream* file, const Image* image, const ImageWriteOptions& options)
{
    const SharedGammaCurve encoding =
        options.fileGamma ? options.fileGamma : SharedGammaCurve(SRGBGammaCurve::Instance());
    const SharedGammaCurve curve = TranscodingGammaCurve::Make(options.sceneGamma, encoding);
    NoDither noDither;

    WriteSettings s;
    s.width = image->GetWidth();
    s.height = image->GetHeight();
    s.grey = image->IsGray();
    s.quality = options.compression <= 1 ? 85 : int(options.compression);
    if (s.width > JPEG_MAX_DIMENSION || s.height > JPEG_MAX_DIMENSION)
        throw QEL_EXCEPTION(kWriteName, ErrFileAccess, "Image too large for JPEG file");

    const Metadata meta;
    std::string comment = "Render Date: " + meta.DateTimeText() + "\n" + "Software: " + meta.SoftwareText() + "\n";
    for (int i = 1; i <= 4; ++i)
    {
        const std::string text = meta.CommentText(i);
        if (!text.empty())
            comment += text + "\n";
    }
    const std::size_t kMaxMarkerData = 65533;
    if (comment.size() > kMaxMarkerData)
        comment.resize(kMaxMarkerData);
    s.comment = comment.c_str();
    s.commentLength = unsigned(comment.size());

    std::unique_ptr<WriteContext> ctx(new WriteContext());
    PrepareErrors(*ctx, ctx->error);
    ctx->info.err = &ctx->error;
    ctx->info.client_data = static_cast<CallState*>(ctx.get());
    ctx->stream = file;
    struct Destroy
    {
        jpeg_compress_struct* info;
        ~Destroy() { jpeg_destroy_compress(info); }
    } destroy{&ctx->info};

    if (!RunWriteStep(*ctx, StartCompress, s, nullptr))
        throw Failure(*ctx, kWriteName, "Cannot write JPEG image");
    const unsigned components = s.grey ? 1 : 3;
    std::vector<JSAMPLE> row(std::size_t(s.width) * components);
    RowEncoder encoder(image, curve, 255, noDither, false);
    std::vector<unsigned> values(row.size());
    for (unsigned y = 0; y < s.height; ++y)
    {
        if (s.grey)
            encoder.FetchGray(y, values.data());
        else
            encoder.FetchRGB(y, values.data());
        for (std::size_t i = 0; i < values.size(); ++i)
            row[i] = JSAMPLE(values[i]);
        if (!RunWriteStep(*ctx, WriteScanline, s, row.data()))
            throw Failure(*ctx, kWriteName, "Cannot write JPEG image");
    }
    if (!RunWriteStep(*ctx, FinishCompress, s, nullptr))
        throw Failure(*ctx, kWriteName, "Cannot write JPEG image");
}

} // namespace Jpeg

} // namespace qel_base

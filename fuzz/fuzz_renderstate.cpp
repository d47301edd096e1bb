// Replays arbitrary bytes as a render-state file: the header check, then
// record after record into the image and display of a small view, as a
// continued render does. The bytes are taken once as a whole file and once
// as the records behind a valid header, so that mutations reach the
// records without first having to find the header. Refused headers,
// damaged records and pixel messages that do not fit are the expected
// outcome of most inputs; crashes, hangs, leaks, undefined behaviour and
// pixels drawn outside the image or the display are not.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "base/exception.h"
#include "base/fileinputoutput.h"
#include "base/image/image.h"
#include "frontend/display.h"
#include "frontend/imagemessagehandler.h"
#include "frontend/renderrecords.h"
#include "frontend/renderstatefile.h"
#include "qelms/qelmscpp.h"

namespace
{

constexpr unsigned int kWidth = 40;
constexpr unsigned int kHeight = 24;

/// A display that traps on any pixel outside itself.
class CheckedDisplay : public qel_frontend::Display
{
public:
    CheckedDisplay() : Display(kWidth, kHeight, qel_base::NeutralGammaCurve::Instance()) {}
    void Initialise() override {}
    void DrawPixel(unsigned int x, unsigned int y, const RGBA8&) override
    {
        if (x >= GetWidth() || y >= GetHeight())
            std::abort();
    }
};

void Replay(const std::vector<unsigned char>& file)
{
    qel_base::IMemStream stream(file.data(), file.size(), qel_frontend::RenderStateFile::kFileType);
    bool recorded = false;
    qel_frontend::RenderStateFile::Layout layout;
    if (qel_frontend::RenderStateFile::ReadHeader(stream, recorded, layout) !=
        qel_frontend::RenderStateFile::kHeaderValid)
        return;

    qel_frontend::SceneEntry scene;
    qel_frontend::ViewEntry view;
    view.image.reset(qel_base::Image::Create(kWidth, kHeight, qel_base::Image::RGBFTFloat));
    view.display = std::make_shared<CheckedDisplay>();
    qel_frontend::ImageMessageHandler handler;

    const std::int64_t size = std::int64_t(file.size());
    std::int64_t position = std::int64_t(qel_frontend::RenderStateFile::kHeaderSize);
    while (position < size && !stream.fail())
    {
        if (!qel_frontend::RenderStateFile::RecordFits(stream, position, size))
            break;
        try
        {
            QELMS_Message message;
            QELMS_Object::InputStreamT<qel_base::IStream> in(stream);
            message.Read(in);
            const std::int64_t next = stream.Tell();
            if (next <= position)
                std::abort(); // a record that reads always moves on
            handler.HandleMessage(scene, view, message.GetIdentifier(), message);
            position = next;
        }
        catch (const qel_base::Exception&)
        {
            break;
        }
        catch (const std::bad_alloc&)
        {
            break;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::vector<unsigned char> whole(data, data + size);
    Replay(whole);

    unsigned char header[qel_frontend::RenderStateFile::kHeaderSize];
    // A header that records the layout of the replay's image, as a render of
    // that size writes it.
    qel_frontend::RenderStateFile::Layout layout;
    layout.width = kWidth;
    layout.lastColumn = kWidth - 1;
    layout.height = kHeight;
    layout.lastRow = kHeight - 1;
    layout.blockSize = 32;
    qel_frontend::RenderStateFile::MakeHeader(header, layout);
    std::vector<unsigned char> behindHeader(header, header + sizeof(header));
    behindHeader.insert(behindHeader.end(), data, data + size);
    Replay(behindHeader);
    return 0;
}

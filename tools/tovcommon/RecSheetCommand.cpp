// tovcommon rec sheet: one picture of a recording, colour-mapped thumbnails of frames spread over it with
// their index and time, above a strip that draws the interval between frames over time.
#include <TovCommon/FramePicture.h>
#include <TovCommon/PngFile.h>
#include <TovCommon/Recording.h>
#include <TovCommon/TiffFile.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "Command.h"
#include "FramePreview.h"
#include "JsonOutput.h"
#include "OutputFile.h"
#include "OutputFormat.h"
#include "StandardStreams.h"

namespace TovCommonTool {
namespace {

using TovCommon::CFramePicture;
using TovCommon::CPngFile;
using TovCommon::CRecording;
using TovCommon::CTiffFile;

// One grey level used for red, green and blue alike.
const unsigned char BACKGROUND = 24;
// The colours are in the order red, green, blue, as CCanvas::Set copies them.
const unsigned char NORMAL_BAR[3] = {92, 200, 99};
const unsigned char LATE_BAR[3] = {230, 40, 40};
const unsigned char MEDIAN_LINE[3] = {140, 140, 140};
const unsigned char TEXT[3] = {235, 235, 235};
// An interval this many times the median means frames were lost before it.
const double LATE_FACTOR = 1.5;

// --- Canvas and font ------------------------------------------------------------------------------------

class CCanvas {
public:
    // Four bytes per pixel, row by row without padding. The fill sets all four to the background,
    // and the loop then makes the pixels opaque by setting bytes 3, 7, 11 and so on to 255.
    CCanvas(unsigned int width, unsigned int height)
        : mWidth(width), mHeight(height), mPixels(size_t(width) * height * 4, BACKGROUND) {
        for (size_t i = 3; i < mPixels.size(); i += 4) {
            mPixels[i] = 255;
        }
    }
    // Pixels outside the canvas are dropped, so callers need not clip. This covers coordinates
    // that would fall below zero too, since unsigned values wrap round to very large ones. With a
    // width of 100, pixel (5, 2) starts at byte (2 * 100 + 5) * 4 = 820. Three bytes are copied
    // and the alpha stays 255, so rgb may also point to an RGBA pixel.
    void Set(unsigned int x, unsigned int y, const unsigned char* rgb) {
        if (x < mWidth && y < mHeight) {
            std::copy(rgb, rgb + 3, &mPixels[(size_t(y) * mWidth + x) * 4]);
        }
    }
    unsigned int Width() const { return mWidth; }
    unsigned int Height() const { return mHeight; }
    // Points into the canvas and is valid only as long as the canvas lives; the length is Width()
    // * Height() * 4.
    const unsigned char* Data() const { return mPixels.data(); }

private:
    unsigned int mWidth;
    unsigned int mHeight;
    std::vector<unsigned char> mPixels;
};

// 5 x 7 glyphs, one byte per row, the leftmost pixel in bit 4.
struct CGlyph {
    char character;
    unsigned char rows[7];
};

// Covers digits and a few signs, not the alphabet. A label that uses a new character needs a glyph
// here, or a gap appears in its place.
const CGlyph FONT[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'#', {0x0A, 0x0A, 0x1F, 0x0A, 0x1F, 0x0A, 0x0A}}, {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {'s', {0x00, 0x00, 0x0E, 0x10, 0x0E, 0x01, 0x1E}}, {'m', {0x00, 0x00, 0x1A, 0x15, 0x15, 0x11, 0x11}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}}, {'?', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04}},
};
// Each glyph pixel becomes a 2 x 2 block. A character takes 12 pixels across, five columns and an
// empty one as the gap, and 14 down.
const unsigned int GLYPH_SCALE = 2;
const unsigned int GLYPH_ADVANCE = 6 * GLYPH_SCALE;
const unsigned int TEXT_HEIGHT = 7 * GLYPH_SCALE;

// Characters without a glyph (blanks included) leave an empty cell.
void DrawText(CCanvas& canvas, unsigned int x, unsigned int y, const std::string& text) {
    for (char character : text) {
        for (const CGlyph& glyph : FONT) {
            if (glyph.character != character) {
                continue;
            }
            // Walks over the enlarged pixels and divides back to the glyph's own row and column.
            for (unsigned int row = 0; row < 7 * GLYPH_SCALE; ++row) {
                for (unsigned int column = 0; column < 5 * GLYPH_SCALE; ++column) {
                    // Columns 0 and 1 of the enlarged glyph test bit 4, the leftmost pixel, and
                    // columns 8 and 9 test bit 0. Unset bits draw nothing, so what lies below
                    // shows through.
                    if ((glyph.rows[row / GLYPH_SCALE] >> (4 - column / GLYPH_SCALE)) & 1) {
                        canvas.Set(x + column, y + row, TEXT);
                    }
                }
            }
        }
        x += GLYPH_ADVANCE;
    }
}

// --- Sheet ----------------------------------------------------------------------------------------------

struct CLayout {
    // Sizes and positions are in pixels, columns and rows are counts. LayoutFor computes the
    // fields that start at 0. DrawThumbnail and DrawIntervalStrip both work from this one layout,
    // so the cells and the strip cannot overlap.
    unsigned int columns = 4;
    unsigned int margin = 8;
    unsigned int thumbWidth = 0;
    unsigned int thumbHeight = 0;
    unsigned int rows = 0;
    unsigned int cellHeight = 0;
    unsigned int stripTop = 0;
    unsigned int stripHeight = 120;
};

// Needs at least one thumbnail, at least one column and a stream width above 0, as it divides by
// the columns and by the width.
CLayout LayoutFor(const CRecording::CStream& stream, size_t thumbnails, unsigned int columns,
                  unsigned int thumbWidth) {
    CLayout layout;
    // No more columns than thumbnails, so that 3 frames with 4 columns asked for do not leave an
    // empty column at the right.
    layout.columns = static_cast<unsigned int>(std::min<size_t>(columns, thumbnails));
    layout.thumbWidth = thumbWidth;
    // Keeps the stream's proportions: 240 wide for a 1280 x 800 stream gives 150 high. The product
    // is taken in 64 bits, and a very flat image still gets one row.
    layout.thumbHeight =
        std::max(1u, static_cast<unsigned int>(uint64_t(thumbWidth) * stream.height / stream.width));
    // Rounds up, so that a last row which is not full counts: 10 thumbnails in 4 columns give (10
    // + 3) / 4 = 3 rows.
    layout.rows = static_cast<unsigned int>((thumbnails + layout.columns - 1) / layout.columns);
    // The thumbnail, half a margin, the label and a whole margin. With a thumbnail 150 high that
    // is 150 + 14 + 12 = 176, and three rows put the top of the strip at 8 + 3 * 176 = 536.
    layout.cellHeight = layout.thumbHeight + TEXT_HEIGHT + 3 * layout.margin / 2;
    layout.stripTop = layout.margin + layout.rows * layout.cellHeight;
    return layout;
}

// Positions in the stream of `count` frames spread evenly from the first to the last.
std::vector<size_t> SpreadPositions(size_t frames, size_t count) {
    std::vector<size_t> positions;
    // No more positions than frames; this also keeps the positions below distinct and rising.
    count = std::min(count, frames);
    for (size_t i = 0; i < count; ++i) {
        // For 100 frames and a count of 12 the step is 99 / 11, giving 0, 9, 18 and so on up to
        // 99. A count of 1 is handled apart because it would divide by zero.
        positions.push_back(count == 1 ? 0 : i * (frames - 1) / (count - 1));
    }
    return positions;
}

// Reads the frame from disk in full and returns it as RGBA at its own size; the scaling is left to
// DrawThumbnail.
std::vector<unsigned char> FramePicture(const CRecording::CFrame& frame) {
    unsigned char* buffer = nullptr;
    unsigned int width = 0;
    unsigned int height = 0;
    unsigned int bytesPerPixel = 0;
    CTiffFile::ETiffFormat format = CTiffFile::eEmpty;
    CTiffFile::CMetaData meta;
    const int status = CTiffFile::Read(frame.path, buffer, width, height, bytesPerPixel, format, meta);
    // Takes over the array that Read allocated, so it is freed on every way out, the exception
    // below included.
    const std::unique_ptr<unsigned char[]> owned(buffer);
    // The size must match what the scan recorded, because DrawThumbnail computes its offsets into
    // the pixels from frame.width and frame.height.
    if (status != CTiffFile::eSuccess || buffer == nullptr || width != frame.width ||
        height != frame.height) {
        throw Failure("cannot read the frame " + frame.path + " (status " + std::to_string(status) + ")");
    }
    const CFramePicture::EKind kind = CFramePicture::KindOf(format);
    // The range comes from this frame alone, so the same colour can stand for different values in
    // two thumbnails.
    const CFramePicture::CRange range = CFramePicture::UsesRange(kind)
                                            ? CFramePicture::AutomaticRange(buffer, size_t(width) * height)
                                            : CFramePicture::CRange();
    return CFramePicture::Rgba(buffer, width, height, bytesPerPixel, format, range);
}

std::string TimeLabel(const CRecording::CFrame& frame, const CRecording::CFrame& first,
                      double ticksPerSecond) {
    // Without a timestamp on either frame there is no difference to show.
    if (!frame.meta.Timestamp.IsSet() || !first.meta.Timestamp.IsSet()) {
        return "?";
    }
    char text[32];
    // The difference is made signed before the division, so a frame stamped earlier than the first
    // one shows a small negative time. At 1,000,000 ticks per second a difference of 2,500,000
    // prints as "2.500s".
    const double seconds =
        static_cast<double>(static_cast<int64_t>(frame.meta.Timestamp.mValue - first.meta.Timestamp.mValue)) /
        ticksPerSecond;
    // With at least one tick per second the longest text is a 64-bit integer with its sign and
    // ".000s", 25 characters, which fits the buffer.
    std::snprintf(text, sizeof(text), "%.3fs", seconds);
    return text;
}

// Slots fill the sheet row by row. With 4 columns, thumbnails 240 wide and cells 176 high, slot 5
// is column 1 of row 1: left is 8 + 248 = 256 and top is 8 + 176 = 184.
void DrawThumbnail(CCanvas& canvas, const CLayout& layout, size_t slot, const CRecording::CFrame& frame,
                   const std::string& label) {
    const unsigned int left = layout.margin + static_cast<unsigned int>(slot % layout.columns) *
                                                  (layout.thumbWidth + layout.margin);
    const unsigned int top =
        layout.margin + static_cast<unsigned int>(slot / layout.columns) * layout.cellHeight;
    const std::vector<unsigned char> rgba = FramePicture(frame);
    for (unsigned int y = 0; y < layout.thumbHeight; ++y) {
        // Takes the nearest source row at or above the exact position. As y stays below
        // thumbHeight, the result stays below frame.height: row 149 of 150 reads row 794 of 800.
        // The columns work the same way.
        const unsigned int sourceY =
            static_cast<unsigned int>(uint64_t(y) * frame.height / layout.thumbHeight);
        for (unsigned int x = 0; x < layout.thumbWidth; ++x) {
            const unsigned int sourceX =
                static_cast<unsigned int>(uint64_t(x) * frame.width / layout.thumbWidth);
            canvas.Set(left + x, top + y, &rgba[(size_t(sourceY) * frame.width + sourceX) * 4]);
        }
    }
    DrawText(canvas, left, top + layout.thumbHeight + layout.margin / 2, label);
}

// One vertical bar per interval at the time it ended, its height the interval; bars longer than
// LATE_FACTOR times the median are red. A grey line marks the median.
void DrawIntervalStrip(CCanvas& canvas, const CLayout& layout, const CRecording::CTiming& timing) {
    // Leaves the strip empty. The duration is a divisor below, and the longest interval is read
    // without a further test, so a positive duration has to come with at least one interval.
    if (!timing.hasTimestamps || timing.durationSeconds <= 0.0) {
        return;
    }
    const unsigned int left = layout.margin;
    const unsigned int width = canvas.Width() - 2 * layout.margin;
    // The last row of the strip; bars grow upwards from it, towards smaller y.
    const unsigned int bottom = layout.stripTop + layout.stripHeight - 1;
    const double longest = *std::max_element(timing.intervals.begin(), timing.intervals.end());
    // Pixels per second, with a tenth of headroom above the longest bar: if that is 0.1 s, the
    // scale is 119 / 0.11, about 1082, and the bar is 108 pixels high. The lower bound avoids a
    // division by zero when all intervals are 0.
    const double scale = (layout.stripHeight - 1) / std::max(longest * 1.1, 1e-12);
    double elapsed = 0.0;
    for (double interval : timing.intervals) {
        elapsed += interval;
        // The share is clamped to 0 to 1, since rounding in the sum or a negative interval could
        // push a bar out of the strip. The last bar lands on the last column.
        const auto x =
            left + static_cast<unsigned int>(std::min(1.0, std::max(0.0, elapsed / timing.durationSeconds)) *
                                             (width - 1));
        // A negative interval is drawn as 0, because converting a negative double to unsigned is
        // undefined. The loop below includes the end, so even then one pixel shows.
        const auto height = static_cast<unsigned int>(std::max(0.0, interval) * scale);
        // With a median of 0.1 s, bars turn red above 0.15 s.
        const unsigned char* colour = interval > LATE_FACTOR * timing.medianInterval ? LATE_BAR : NORMAL_BAR;
        for (unsigned int y = 0; y <= height; ++y) {
            canvas.Set(x, bottom - y, colour);
        }
    }
    // Drawn after the bars so that it stays visible across them; every second pixel is set, which
    // gives a dotted line.
    const auto medianY = bottom - static_cast<unsigned int>(timing.medianInterval * scale);
    for (unsigned int x = left; x < left + width; x += 2) {
        canvas.Set(x, medianY, MEDIAN_LINE);
    }
}

// The result refers into the recording, which must outlive it. Here --stream takes a number
// counted from 1, and not a name as in rec process.
const CRecording::CStream& ChosenStream(const CRecording& recording, const Arguments& arguments) {
    if (arguments.Has("--stream")) {
        const long long number = ParseInteger(arguments.Value("--stream"), "--stream");
        // The test for less than 1 comes first, since a negative number would turn into a huge one
        // in the cast.
        if (number < 1 || static_cast<size_t>(number) > recording.mStreams.size()) {
            throw UsageError("--stream takes a number from 1 to " +
                             std::to_string(recording.mStreams.size()) + " (see rec info)");
        }
        return recording.mStreams[static_cast<size_t>(number - 1)];
    }
    // Depth-like streams first: the sheet is mostly looked at for them.
    for (const auto kind : {CFramePicture::EKind::eColourMapped, CFramePicture::EKind::eColour,
                            CFramePicture::EKind::eGrey16, CFramePicture::EKind::eGrey8}) {
        // The kinds form the outer loop, so the kind decides before the order in the recording
        // does: with a colour stream first and a depth-like stream second, the second is chosen.
        for (const CRecording::CStream& stream : recording.mStreams) {
            if (CFramePicture::KindOf(stream.format) == kind) {
                return stream;
            }
        }
    }
    throw Failure("the recording " + recording.mFolder + " has no frames that can be pictured");
}

// Settles the options and the output format first, then scans, draws in memory and writes at the
// end. A frame that cannot be read therefore stops the command before any output is written.
int RunRecSheet(const std::vector<std::string>& words) {
    const Arguments arguments(
        words, {"--stream", "--count", "--columns", "--width", "--ticks-per-second", "--format"}, {"--json"},
        2, 2);
    const long long count = ParseInteger(arguments.Value("--count", "12"), "--count");
    const long long columns = ParseInteger(arguments.Value("--columns", "4"), "--columns");
    const long long thumbWidth = ParseInteger(arguments.Value("--width", "240"), "--width");
    const long long ticks =
        ParseInteger(arguments.Value("--ticks-per-second", "1000000"), "--ticks-per-second");
    // Later steps rely on these limits: a count or a number of columns of 0 would lead LayoutFor
    // to divide by zero, and TimeLabel divides by the ticks.
    if (count < 1 || columns < 1 || thumbWidth < 16 || thumbWidth > 4096 || ticks < 1) {
        throw UsageError("--count, --columns and --ticks-per-second must be positive, --width 16 to 4096");
    }
    const std::string output = arguments.Positional(1, "OUT.png");
    const OutputFormatSpec& format = ChooseOutputFormat(arguments, output, PictureFormats());
    CRecording recording;
    try {
        recording = CRecording::Scan(arguments.Positional(0, "DIR"));
    } catch (const std::exception& error) {
        throw Failure(error.what());
    }
    const CRecording::CStream& stream = ChosenStream(recording, arguments);
    const std::vector<size_t> positions = SpreadPositions(stream.frames.size(), static_cast<size_t>(count));
    const CLayout layout = LayoutFor(stream, positions.size(), static_cast<unsigned int>(columns),
                                     static_cast<unsigned int>(thumbWidth));
    // Each column brings its own right margin, and the first margin is the left edge: 4 columns of
    // 240 give 8 + 4 * 248 = 1000. In height, 536 + 120 + 8 = 664 for three rows of thumbnails 150
    // high.
    CCanvas canvas(layout.margin + layout.columns * (layout.thumbWidth + layout.margin),
                   layout.stripTop + layout.stripHeight + layout.margin);
    // Zero time for the labels. Position 0 is always among those shown, so the first thumbnail
    // reads 0.000s if it has a timestamp.
    const CRecording::CFrame& first = recording.mFrames[stream.frames.front()];
    for (size_t slot = 0; slot < positions.size(); ++slot) {
        // Two lookups: the position gives an entry of the stream, and that entry is the index into
        // mFrames.
        const CRecording::CFrame& frame = recording.mFrames[stream.frames[positions[slot]]];
        const std::string index =
            frame.meta.FrameIndex.IsSet() ? std::to_string(frame.meta.FrameIndex.mValue) : std::string("?");
        DrawThumbnail(canvas, layout, slot, frame,
                      "#" + index + " " + TimeLabel(frame, first, double(ticks)));
    }
    // Covers all frames of the stream and not just those pictured, so the strip also shows gaps
    // between thumbnails.
    const CRecording::CTiming timing = recording.Timing(stream, double(ticks));
    DrawIntervalStrip(canvas, layout, timing);
    try {
        WriteToOutput(output, format.extensions.front(), [&](const std::string& path) {
            // WritePicture takes a vector, so the canvas is copied for JPEG; the PNG writer reads
            // the canvas directly.
            if (format.name == "jpeg") {
                const std::vector<unsigned char> rgba(
                    canvas.Data(), canvas.Data() + size_t(canvas.Width()) * canvas.Height() * 4);
                WritePicture(path, format.name, rgba, canvas.Width(), canvas.Height());
                return;
            }
            // The writer gets a temporary path and reports success as true, hence the comparison
            // of the PNG status with 0.
            OutputFile::ReplaceWith(
                path,
                [&](const std::string& temporary) {
                    return CPngFile::Write(temporary, canvas.Data(), canvas.Width(), canvas.Height(), 4, 0) ==
                           0;
                },
                "rec sheet");
        });
    } catch (const std::runtime_error& error) {
        throw Failure(error.what());
    }
    // Either the JSON object or the line of text is printed, both to the stream that fits the
    // output, so a picture on standard output is not mixed with it.
    if (arguments.Has("--json")) {
        PrintJson({{"path", OutputName(output)},
                   {"format", format.name},
                   {"width", canvas.Width()},
                   {"height", canvas.Height()},
                   {"sensor", stream.sensor},
                   {"frames_shown", positions.size()},
                   {"frames", stream.frames.size()},
                   {"dropped", timing.dropped}},
                  ReportStream(output));
        return 0;
    }
    ReportStream(output) << "wrote " << OutputName(output) << ": " << canvas.Width() << " x "
                         << canvas.Height() << ", " << positions.size() << " of " << stream.frames.size()
                         << " frames of sensor \"" << stream.sensor << "\", " << timing.dropped
                         << " dropped\n";
    return 0;
}

// The only way to RunRecSheet from outside this file. The text repeats the defaults 12, 4 and 240
// and the 1.5 of LATE_FACTOR, so a change to those has to be made here as well.
const Registration sheetRegistration{Command{
    "rec sheet", "a contact sheet of a recording with its frame timing",
    "usage: tovcommon rec sheet DIR OUT.png|OUT.jpg|- [--stream K] [--count N] [--columns C] [--width "
    "PIXELS]\n"
    "                           [--ticks-per-second T] [--format png|jpeg] [--json]\n"
    "Writes a picture of N (default 12) frames spread evenly over stream K of the recording DIR (the\n"
    "numbering of rec info; default: the first depth stream), each scaled to PIXELS wide (default 240), in\n"
    "C columns (default 4), labelled with its frame index and its time since the first frame. Below them a\n"
    "strip draws each interval between frames at the time it ended: red bars are intervals longer than 1.5\n"
    "times the median (frames were dropped), the grey line is the median. The picture is PNG for a .png\n"
    "name, JPEG for .jpg or .jpeg, or the --format given whatever the name; - (standard output) is PNG\n"
    "without --format; other names are refused. --json reports what was written as one JSON object, on\n"
    "standard error for - (see " TOVCOMMON_TOOL_REFERENCE
    ").\n"
    "\nexample:\n"
    "  tovcommon rec sheet recording/ sheet.png --count 12 --columns 4\n",
    RunRecSheet}};

}  // namespace
}  // namespace TovCommonTool

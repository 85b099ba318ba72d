// What the viewer shows of a file's bytes, line by line: as CP/M text (lines end at
// CR LF or LF, the text at the first ^Z, 7-bit characters, other control characters as
// ".") or as hex (16 bytes a line with their offset and characters). Only the line
// starts are computed ahead; a line's text is made when it is drawn, so that a file of
// 32 MB opens at once.
#pragma once

#include <QString>

#include <cstdint>
#include <vector>

namespace brindle::ui {

class ViewerText {
public:
    enum class Mode { Text, Hex };

    explicit ViewerText(std::vector<std::uint8_t> bytes = {});

    // Whether the file reads as a program or data rather than text: the viewer opens it
    // in hex. Text is what comes before the first ^Z; a NUL in it, or more than one byte
    // in twenty of its first kilobyte outside printable 7-bit text, makes it binary.
    static bool looksBinary(const std::vector<std::uint8_t>& bytes);

    void setMode(Mode mode) { mode_ = mode; }
    Mode mode() const { return mode_; }
    std::int64_t lineCount() const;
    QString line(std::int64_t index) const;
    std::int64_t byteCount() const { return static_cast<std::int64_t>(bytes_.size()); }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

private:
    QString textLine(std::int64_t index) const;
    QString hexLine(std::int64_t index) const;

    std::vector<std::uint8_t> bytes_;
    std::vector<std::int64_t> lineStarts_; // text mode; the text's end closes the last line
    std::int64_t textEnd_ = 0; // the first ^Z, or the end
    Mode mode_ = Mode::Text;
};

} // namespace brindle::ui

#include "ViewerText.h"

#include <algorithm>

namespace brindle::ui {

bool ViewerText::looksBinary(const std::vector<std::uint8_t>& bytes)
{
    std::size_t looked = 0, odd = 0;
    for (std::uint8_t b : bytes) {
        if (b == 0x1a)
            break;
        if (b == 0)
            return true;
        const bool plain = (b >= 0x20 && b < 0x7f) || b == '\r' || b == '\n' || b == '\t' || b == '\f';
        odd += plain ? 0 : 1;
        if (++looked == 1024)
            break;
    }
    // A ^Z at the very start with more bytes after it is no empty text either.
    if (looked == 0)
        return bytes.size() > 128
            || std::any_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b != 0x1a; });
    return odd * 20 > looked;
}

namespace {

constexpr std::uint8_t kEndOfText = 0x1a;
constexpr int kHexBytes = 16;

QChar shown(std::uint8_t byte)
{
    const std::uint8_t c = byte & 0x7f;
    return c < 0x20 || c == 0x7f ? QLatin1Char('.') : QLatin1Char(static_cast<char>(c));
}

} // namespace

ViewerText::ViewerText(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes))
{
    textEnd_ = std::find(bytes_.begin(), bytes_.end(), kEndOfText) - bytes_.begin();
    lineStarts_.push_back(0);
    for (std::int64_t i = 0; i < textEnd_; ++i)
        if (bytes_[static_cast<std::size_t>(i)] == '\n')
            lineStarts_.push_back(i + 1);
    // Text that ends with its line feed has no empty line after it.
    if (lineStarts_.size() > 1 && lineStarts_.back() == textEnd_)
        lineStarts_.pop_back();
}

std::int64_t ViewerText::lineCount() const
{
    if (mode_ == Mode::Hex)
        return (byteCount() + kHexBytes - 1) / kHexBytes;
    return textEnd_ == 0 ? 0 : static_cast<std::int64_t>(lineStarts_.size());
}

QString ViewerText::line(std::int64_t index) const
{
    if (index < 0 || index >= lineCount())
        return QString();
    return mode_ == Mode::Hex ? hexLine(index) : textLine(index);
}

QString ViewerText::textLine(std::int64_t index) const
{
    const std::int64_t begin = lineStarts_[static_cast<std::size_t>(index)];
    std::int64_t end = static_cast<std::size_t>(index) + 1 < lineStarts_.size()
        ? lineStarts_[static_cast<std::size_t>(index) + 1] - 1
        : textEnd_;
    if (end > begin && bytes_[static_cast<std::size_t>(end) - 1] == '\n')
        --end;
    if (end > begin && bytes_[static_cast<std::size_t>(end) - 1] == '\r')
        --end;
    QString out;
    out.reserve(static_cast<qsizetype>(end - begin));
    for (std::int64_t i = begin; i < end; ++i) {
        const std::uint8_t c = bytes_[static_cast<std::size_t>(i)] & 0x7f;
        out += c == '\t' ? QChar(QLatin1Char('\t')) : shown(c);
    }
    return out;
}

QString ViewerText::hexLine(std::int64_t index) const
{
    static const char digits[] = "0123456789abcdef";
    const std::int64_t begin = index * kHexBytes;
    const std::int64_t end = std::min(begin + kHexBytes, byteCount());
    QString out = QStringLiteral("%1 ").arg(begin, 8, 16, QLatin1Char('0'));
    QString chars;
    for (std::int64_t i = begin; i < begin + kHexBytes; ++i) {
        if (i - begin == 8)
            out += QLatin1Char(' ');
        if (i >= end) {
            out += QStringLiteral("   ");
            continue;
        }
        const std::uint8_t b = bytes_[static_cast<std::size_t>(i)];
        out += QLatin1Char(' ');
        out += QLatin1Char(digits[b >> 4]);
        out += QLatin1Char(digits[b & 15]);
        chars += shown(b);
    }
    return out + QStringLiteral("  |") + chars + QLatin1Char('|');
}

} // namespace brindle::ui

/*
 * Turns a CatalogImage into a flat string of bytes and back, with no tags or field names: the
 * order of the fields is the whole format. encodeImage appends the fields, and decodeImage reads
 * them in the same order through a Reader. A failed read sticks, so one test at the end covers
 * nearly all fields. A change of order or fields in one function needs the same change in the
 * other.
 */
#include "catalog_records.h"

#include <cstring>

namespace brindle {

namespace {

// Low byte first, whatever the host's byte order: 258 becomes 02 01 and six zero bytes, -1 eight
// bytes of FF.
void putNumber(std::string& out, std::int64_t value) {
    for (int i = 0; i < 8; ++i) out += char(std::uint8_t(std::uint64_t(value) >> (8 * i)));
}

void putText(std::string& out, const std::string& text) {
    putNumber(out, std::int64_t(text.size()));
    out += text;
}

// Reads what putNumber and putText wrote; once a read runs past the end, every later one
// fails too.
class Reader {
public:
    // Keeps a view, not a copy: the bytes must outlive the Reader. The strings text() returns are
    // copies.
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}
    std::int64_t number() {
        // at_ never passes the end, so the subtraction cannot wrap.
        if (bytes_.size() - at_ < 8 || failed_) {
            failed_ = true;
            return 0;
        }
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v |= std::uint64_t(std::uint8_t(bytes_[at_ + std::size_t(i)])) << (8 * i);
        at_ += 8;
        return std::int64_t(v);
    }
    std::string text() {
        std::int64_t length = number();
        if (failed_ || length < 0 || std::uint64_t(length) > bytes_.size() - at_) {
            failed_ = true;
            return {};
        }
        std::string out(bytes_.substr(at_, std::size_t(length)));
        at_ += std::size_t(length);
        return out;
    }
    // A count of items that each take at least `least` bytes.
    std::int64_t count(std::size_t least) {
        // Dividing what is left avoids the overflow that n * least could have. With 160 bytes left
        // and a least of 72, a count of 2 passes and 3 fails, so a garbled count cannot start a
        // huge loop.
        std::int64_t n = number();
        if (n < 0 || std::uint64_t(n) > (bytes_.size() - at_) / least) failed_ = true;
        return failed_ ? 0 : n;
    }
    bool failed() const { return failed_; }
    bool atEnd() const { return at_ == bytes_.size(); }

private:
    std::string_view bytes_;
    std::size_t at_ = 0;
    bool failed_ = false;
};

}  // namespace

void encodeImage(const CatalogImage& image, std::string& out) {
    putText(out, image.member);
    putNumber(out, image.size);
    putText(out, image.sha256);
    putText(out, image.container);
    putNumber(out, std::int64_t(image.status));
    putText(out, image.format);
    putText(out, image.candidates);
    putText(out, image.reason);
    putNumber(out, std::int64_t(image.files.size()));
    for (const CatalogFile& f : image.files) {
        putNumber(out, f.user);
        putText(out, f.name);
        putNumber(out, f.size);
        putNumber(out, f.records);
        putText(out, f.attributes);
        putNumber(out, f.created);
        putNumber(out, f.modified);
        putNumber(out, f.accessed);
        putText(out, f.sha256);
    }
    putNumber(out, std::int64_t(image.problems.size()));
    for (const CatalogProblem& p : image.problems) {
        putText(out, p.kind);
        putText(out, p.text);
    }
}

Result<CatalogImage> decodeImage(std::string_view bytes) {
    Reader r(bytes);
    CatalogImage image;
    image.member = r.text();
    image.size = r.number();
    image.sha256 = r.text();
    image.container = r.text();
    std::int64_t status = r.number();
    // Checked before the cast, with Skipped as the highest value: a status added after it must
    // move this bound. A failed read gives 0, which passes here and is caught at the end.
    if (status < 0 || status > std::int64_t(ImageStatus::Skipped)) return Status::failure("a garbled image record");
    image.status = ImageStatus(status);
    image.format = r.text();
    image.candidates = r.text();
    image.reason = r.text();
    // Each file takes at least 9 fields of 8 bytes, each problem 2.
    for (std::int64_t n = r.count(72); n > 0; --n) {
        CatalogFile f;
        f.user = int(r.number());
        f.name = r.text();
        f.size = r.number();
        f.records = r.number();
        f.attributes = r.text();
        f.created = r.number();
        f.modified = r.number();
        f.accessed = r.number();
        f.sha256 = r.text();
        image.files.push_back(std::move(f));
    }
    for (std::int64_t n = r.count(16); n > 0; --n) {
        CatalogProblem p;
        p.kind = r.text();
        p.text = r.text();
        image.problems.push_back(std::move(p));
    }
    // Bytes left over are refused as well as missing ones.
    if (r.failed() || !r.atEnd()) return Status::failure("a garbled image record");
    return image;
}

}  // namespace brindle

// Paradox formats: field codec, code pages and header parsing/building.
#include "platform/bde/PxFormat.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <iconv.h>

#include "platform/rtl/Cp1251.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/NumText.h"
#include "platform/rtl/TextUtils.h"

namespace bde {

namespace {

// Texts of the errors raised here.
constexpr const char* SBadHeader = "File \"%s\" is not a Paradox file this engine can read: %s";
constexpr const char* SCodePageUnsupported = "Code page %d is not supported";
constexpr const char* SCharNotInCodePage =
    "The character U+%04X of %s cannot be stored in code page %d";
constexpr const char* SCharNotInRoman8 =
    "The character U+%04X of %s cannot be stored in code page %d (HP Roman-8)";
constexpr const char* SValueTooLong = "Value of field \"%s\" of table \"%s\" is too long: %d bytes, the field holds %d";
constexpr const char* SValueOutOfRange = "Value %s is out of range for field \"%s\" of table \"%s\"";
constexpr const char* SValueNotConvertible = "Value of field \"%s\" of table \"%s\" cannot be stored: %s";
constexpr const char* SZeroInText = "Value of field \"%s\" of table \"%s\" contains a zero character";

} // namespace

// ReadFieldInfo rejects any descriptor whose type byte is not in this list before it casts that
// byte to PxFieldType, so only these codes ever reach the typed helpers.
bool PxIsKnownFieldType(std::uint8_t code) noexcept
{
    switch (code) {
    case 0x01: case 0x02: case 0x03: case 0x04: case 0x05: case 0x06: case 0x09:
    case 0x0C: case 0x0D: case 0x0E: case 0x0F: case 0x10:
    case 0x14: case 0x15: case 0x16: case 0x17: case 0x18:
        return true;
    default:
        return false;
    }
}

// These five types keep only a leader in the record, not the value itself; PxHeaderSize and
// PxUserSize add and remove kPxBlobFieldExtra for them, and PxEncodeValue refuses them.
bool PxIsBlobType(PxFieldType type) noexcept
{
    switch (type) {
    case PxFieldType::Memo: case PxFieldType::Blob: case PxFieldType::FmtMemo:
    case PxFieldType::Ole: case PxFieldType::Graphic:
        return true;
    default:
        return false;
    }
}

const char* PxFieldTypeName(PxFieldType type) noexcept
{
    switch (type) {
    case PxFieldType::Alpha: return "Alpha";
    case PxFieldType::Date: return "Date";
    case PxFieldType::Short: return "Short";
    case PxFieldType::Long: return "Long integer";
    case PxFieldType::Money: return "Money";
    case PxFieldType::Number: return "Number";
    case PxFieldType::Logical: return "Logical";
    case PxFieldType::Memo: return "Memo";
    case PxFieldType::Blob: return "Binary";
    case PxFieldType::FmtMemo: return "Formatted memo";
    case PxFieldType::Ole: return "OLE";
    case PxFieldType::Graphic: return "Graphic";
    case PxFieldType::Time: return "Time";
    case PxFieldType::Timestamp: return "Timestamp";
    case PxFieldType::AutoInc: return "Autoincrement";
    case PxFieldType::Bcd: return "BCD";
    case PxFieldType::Bytes: return "Bytes";
    }
    // Reached only for a value outside the enumerators, for example a cast from an unchecked byte.
    return "?";
}

// Gives the header's size byte for a user size. Alpha and Bytes keep their length, BCD keeps its
// decimal count, the fixed types get their fixed width, and any other type (the blobs) adds
// kPxBlobFieldExtra.
int PxHeaderSize(PxFieldType type, int size) noexcept
{
    switch (type) {
    case PxFieldType::Alpha: case PxFieldType::Bytes: return size;
    case PxFieldType::Bcd: return size;
    case PxFieldType::Date: case PxFieldType::Long: case PxFieldType::Time:
    case PxFieldType::AutoInc: return 4;
    case PxFieldType::Short: return 2;
    case PxFieldType::Money: case PxFieldType::Number: case PxFieldType::Timestamp: return 8;
    case PxFieldType::Logical: return 1;
    default: return size + kPxBlobFieldExtra; // blobs
    }
}

int PxUserSize(PxFieldType type, int headerSize) noexcept
{
    // The inverse of PxHeaderSize for types that have a user size; every fixed-width type reports
    // 0.
    if (PxIsBlobType(type)) return headerSize - kPxBlobFieldExtra;
    switch (type) {
    case PxFieldType::Alpha: case PxFieldType::Bytes: case PxFieldType::Bcd: return headerSize;
    default: return 0;
    }
}

int PxRecordBytes(PxFieldType type, int headerSize) noexcept
{
    // A BCD field's header byte holds its decimal count, not its width, so its record width is
    // always 17 bytes; a BCD field with 2 decimals has header size 2 and takes 17 bytes. Every
    // other type takes its header size.
    return type == PxFieldType::Bcd ? 17 : headerSize;
}

std::string PxVersionName(std::uint8_t version)
{
    // The tests run from the lowest version up; any version byte above 0x0B reads as "7.0".
    if (version <= kPxVersion30) return "3.0";
    if (version == kPxVersion35) return "3.5";
    if (version <= 0x09) return "4.0";
    if (version <= 0x0B) return "5.0";
    return "7.0";
}

bool PxIsDataLayout(std::uint8_t fileType) noexcept
{
    // Types 0, 2, 3, 5, 6 and 8 have the data layout, with 16-bit field counts, field names and
    // field numbers; any other type takes the shorter index path in PxParseHeader.
    return fileType == 0 || fileType == 2 || fileType == 3 || fileType == 5 || fileType == 6 ||
           fileType == 8;
}

std::uint16_t PxGetU16(const std::uint8_t* p) noexcept
{
    // Little-endian, low byte first: the bytes 0x34 0x12 read as 0x1234. The caller must supply
    // two readable bytes (four for PxGetU32).
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t PxGetU32(const std::uint8_t* p) noexcept
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void PxPutU16(std::uint8_t* p, std::uint16_t v) noexcept
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

void PxPutU32(std::uint8_t* p, std::uint32_t v) noexcept
{
    // Writes v low byte first, the inverse of PxGetU32.
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// ---- code pages ---------------------------------------------------------------

namespace {

// toChar decodes each byte to its character; toByte is the reverse map that encoding looks
// characters up in.
struct CodePageTables {
    std::array<char32_t, 256> toChar{};
    std::unordered_map<char32_t, std::uint8_t> toByte;
};

// HP Roman-8 (IBM 1051), bytes 0xA0 to 0xFF. The system's iconv may not know
// it by a code-page number. 0xFF is undefined and its own number is 0xEF's
// character: it reads as U+FFFD, so that it still survives a round trip.
constexpr char32_t kRoman8High[96] = {
    0x00A0, 0x00C0, 0x00C2, 0x00C8, 0x00CA, 0x00CB, 0x00CE, 0x00CF, // 0xA0
    0x00B4, 0x02CB, 0x02C6, 0x00A8, 0x02DC, 0x00D9, 0x00DB, 0x20A4, // 0xA8
    0x00AF, 0x00DD, 0x00FD, 0x00B0, 0x00C7, 0x00E7, 0x00D1, 0x00F1, // 0xB0
    0x00A1, 0x00BF, 0x00A4, 0x00A3, 0x00A5, 0x00A7, 0x0192, 0x00A2, // 0xB8
    0x00E2, 0x00EA, 0x00F4, 0x00FB, 0x00E1, 0x00E9, 0x00F3, 0x00FA, // 0xC0
    0x00E0, 0x00E8, 0x00F2, 0x00F9, 0x00E4, 0x00EB, 0x00F6, 0x00FC, // 0xC8
    0x00C5, 0x00EE, 0x00D8, 0x00C6, 0x00E5, 0x00ED, 0x00F8, 0x00E6, // 0xD0
    0x00C4, 0x00EC, 0x00D6, 0x00DC, 0x00C9, 0x00EF, 0x00DF, 0x00D4, // 0xD8
    0x00C1, 0x00C3, 0x00E3, 0x00D0, 0x00F0, 0x00CD, 0x00CC, 0x00D3, // 0xE0
    0x00D2, 0x00D5, 0x00F5, 0x0160, 0x0161, 0x00DA, 0x0178, 0x00FF, // 0xE8
    0x00DE, 0x00FE, 0x00B7, 0x00B5, 0x00B6, 0x00BE, 0x2014, 0x00BC, // 0xF0
    0x00BD, 0x00AA, 0x00BA, 0x00AB, 0x25A0, 0x00BB, 0x00B1, 0xFFFD, // 0xF8
};

// Builds the 256-entry table of a code page through the system's iconv (Roman-8
// from the table above); nullptr when there is no conversion for it.
std::unique_ptr<CodePageTables> BuildTables(int number)
{
    // Roman-8 is built from kRoman8High instead of through iconv: bytes below 0xA0 map to the
    // character with the same number.
    if (number == kPxCodePageRoman8) {
        auto t = std::make_unique<CodePageTables>();
        for (int b = 0; b < 256; ++b)
            t->toChar[static_cast<std::size_t>(b)] = b < 0xA0 ? static_cast<char32_t>(b) : kRoman8High[b - 0xA0];
        // Filling from 255 down to 0 lets a lower byte overwrite a higher one, so a character
        // reached from several bytes encodes to the lowest of them.
        for (int b = 255; b >= 0; --b) t->toByte[t->toChar[static_cast<std::size_t>(b)]] = static_cast<std::uint8_t>(b);
        return t;
    }
    // The iconv name is "CP" followed by the number, for example "CP866"; if iconv has no such
    // conversion, the null result makes PxCodePage throw.
    const std::string name = "CP" + rtl::IntToStr(number);
    // Converting to UTF-32LE yields a single 4-byte little-endian unit for each decoded character,
    // which PxGetU32 then reads back.
    iconv_t cd = iconv_open("UTF-32LE", name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return nullptr;
    auto t = std::make_unique<CodePageTables>();
    for (int b = 0; b < 256; ++b) {
        char in[1] = {static_cast<char>(b)};
        char out[8] = {};
        char* pin = in;
        char* pout = out;
        std::size_t inLeft = 1;
        std::size_t outLeft = sizeof out;
        // Resets the conversion state before each byte, so that no state carries over from the
        // previous byte.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        const std::size_t r = iconv(cd, &pin, &inLeft, &pout, &outLeft);
        char32_t ch = static_cast<char32_t>(b);
        // Only a result of exactly one 4-byte character is used; a failed conversion, or one that
        // produces no output, keeps the byte's own number.
        if (r != static_cast<std::size_t>(-1) && sizeof out - outLeft == 4) {
            ch = PxGetU32(reinterpret_cast<const std::uint8_t*>(out));
        }
        t->toChar[static_cast<std::size_t>(b)] = ch;
    }
    iconv_close(cd);
    // An undefined byte keeps its own number; if that character belongs to
    // another byte already, the table still decodes, and the first byte wins.
    for (int b = 255; b >= 0; --b) t->toByte[t->toChar[static_cast<std::size_t>(b)]] = static_cast<std::uint8_t>(b);
    return t;
}

const CodePageTables* TablesOf(int number)
{
    // One cache shared by all PxCodePage objects. Entries are never removed, so the returned
    // pointers stay valid, and a failed build is cached as nullptr so it is not retried.
    static std::mutex lock;
    static std::map<int, std::unique_ptr<CodePageTables>> cache;
    std::lock_guard<std::mutex> guard(lock);
    auto it = cache.find(number);
    if (it == cache.end()) it = cache.emplace(number, BuildTables(number)).first;
    return it->second.get();
}

} // namespace

PxCodePage::PxCodePage(int number) : number_(number)
{
    // For 1251 no table is looked up, and the conversions below take the rtl Windows-1251 routines
    // when table_ is null.
    if (number == 1251) return;
    // A zero or negative number never reaches TablesOf; it is reported as unsupported, like a
    // number that iconv does not know.
    const CodePageTables* t = number > 0 ? TablesOf(number) : nullptr;
    if (!t) throw EPxError(rtl::Format(SCodePageUnsupported, number));
    table_ = t->toChar.data();
}

std::string PxCodePage::ToUtf8(std::string_view bytes) const
{
    if (!table_) return rtl::Cp1251ToUtf8(bytes);
    std::string out;
    out.reserve(bytes.size());
    // Every byte maps to exactly one character, so decoding cannot fail; a byte that iconv could
    // not convert comes out as the character with the same number.
    for (unsigned char c : bytes) rtl::AppendUtf8(out, table_[c]);
    return out;
}

std::string PxCodePage::FromUtf8(std::string_view utf8, const std::string& what) const
{
    // The lambda builds the text naming the value only when an error is raised.
    return Convert(utf8, [&] { return what; });
}

std::string PxCodePage::FieldFromUtf8(std::string_view utf8, const std::string& field, const std::string& table) const
{
    return Convert(utf8, [&] { return "field \"" + field + "\" of table \"" + table + "\""; });
}

template <class What> std::string PxCodePage::Convert(std::string_view utf8, const What& what) const
{
    // table_ points only at the toChar array, so encoding looks up the whole table again by number
    // to reach toByte.
    const CodePageTables* t = table_ ? TablesOf(number_) : nullptr;
    // ASCII is the same bytes in Windows-1251 (identifiers and numbers are all ASCII).
    std::size_t pos = 0;
    // Only the Windows-1251 path copies a leading ASCII run in one go, and it returns without
    // reserving when the whole text is ASCII; with a table, every character goes through toByte.
    if (!t)
        while (pos < utf8.size() && static_cast<std::uint8_t>(utf8[pos]) < 0x80) ++pos;
    std::string out(utf8.substr(0, pos));
    if (pos == utf8.size()) return out;
    out.reserve(utf8.size());
    while (pos < utf8.size()) {
        if (!t && static_cast<std::uint8_t>(utf8[pos]) < 0x80) {
            // ASCII is the same byte in Windows-1251.
            out.push_back(utf8[pos++]);
            continue;
        }
        char32_t ch;
        try {
            // NextUtf8 advances pos past one character; malformed UTF-8 becomes an EPxError that
            // starts with the name of the value.
            ch = rtl::NextUtf8(utf8, pos);
        } catch (const rtl::EEncodingError& e) {
            throw EPxError(what() + ": " + e.Message());
        }
        std::uint8_t b = 0;
        bool ok;
        if (t) {
            auto it = t->toByte.find(ch);
            ok = it != t->toByte.end();
            if (ok) b = it->second;
        } else {
            ok = rtl::CharToCp1251(ch, b);
        }
        // A character with no byte in the code page stops the whole conversion; nothing partial is
        // returned.
        if (!ok)
            throw EPxError(rtl::Format(number_ == kPxCodePageRoman8 ? SCharNotInRoman8 : SCharNotInCodePage,
                                       static_cast<unsigned>(ch), what().c_str(), number_));
        out.push_back(static_cast<char>(b));
    }
    return out;
}

// ---- numbers ---------------------------------------------------------------------

void PxEncodeInt(std::uint8_t* p, int bytes, std::int64_t value) noexcept
{
    // Writes the value big-endian in `bytes` bytes, then flips the top bit so that the stored
    // bytes compare as unsigned in numeric order. As a Short, 1 becomes 80 01 and -1 becomes 7F
    // FF, while -32768 would be 00 00, the blank pattern.
    const auto u = static_cast<std::uint64_t>(value);
    for (int i = 0; i < bytes; ++i) p[bytes - 1 - i] = static_cast<std::uint8_t>(u >> (8 * i));
    p[0] ^= 0x80;
}

std::int64_t PxDecodeInt(const std::uint8_t* p, int bytes) noexcept
{
    // Undoes the top-bit flip on the first byte, then reads the remaining bytes big-endian.
    std::uint64_t u = static_cast<std::uint64_t>(p[0] ^ 0x80);
    for (int i = 1; i < bytes; ++i) u = (u << 8) | p[i];
    // sign-extend from bytes*8 bits
    const int shift = 64 - 8 * bytes;
    // Shifting left and then arithmetically right copies the field's sign bit into the upper bits;
    // for 2 bytes the shift is 48, so 7F FF becomes 0xFFFF and then -1.
    return static_cast<std::int64_t>(u << shift) >> shift;
}

void PxEncodeDouble(std::uint8_t* p, double value) noexcept
{
    // -0.0 compares equal to 0, so this turns it into +0.0; otherwise zero would have two
    // encodings (80 00... and 7F FF...).
    if (value == 0) value = 0; // no negative zero
    auto bits = std::bit_cast<std::uint64_t>(value);
    // A positive value gets the sign bit set and a negative one has all its bits inverted, so that
    // the big-endian bytes sort in numeric order. A stored zero is 80 followed by zeros and is
    // therefore never blank.
    if (bits & 0x8000000000000000ULL) bits = ~bits;
    else bits |= 0x8000000000000000ULL;
    for (int i = 0; i < 8; ++i) p[7 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

double PxDecodeDouble(const std::uint8_t* p) noexcept
{
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits = (bits << 8) | p[i];
    // The inverse of PxEncodeDouble: a set top bit marks a positive value, and anything else was
    // inverted.
    if (bits & 0x8000000000000000ULL) bits &= ~0x8000000000000000ULL;
    else bits = ~bits;
    return std::bit_cast<double>(bits);
}

bool PxIsBlank(const std::uint8_t* p, int bytes) noexcept
{
    // Blank means all bytes zero, the pattern that PxEncodeValue writes for a null value.
    for (int i = 0; i < bytes; ++i)
        if (p[i]) return false;
    return true;
}

std::string PxDecodeBcd(const std::uint8_t* p, int decimals)
{
    // Layout: byte 0 has 0x80 set for a non-negative value, and the 16 bytes after it hold 32
    // digits as nibbles, high nibble first, with each digit of a negative value stored as 15 - d.
    // The decimal count comes from the caller, not from byte 0.
    if (PxIsBlank(p, 17)) return "";
    // The digits are aligned on the field's decimals (the header's size byte).
    const bool negative = (p[0] & 0x80) == 0;
    // An out-of-range decimal count is read as 0 rather than splitting the digits at an impossible
    // position.
    if (decimals < 0 || decimals > kPxMaxBcdDecimals) decimals = 0;
    std::string digits;
    for (int i = 0; i < 32; ++i) {
        int nibble = (i % 2 == 0) ? (p[1 + i / 2] >> 4) : (p[1 + i / 2] & 0x0F);
        if (negative) nibble = 15 - nibble;
        // A nibble above 9 is not a digit and is clamped to 9.
        if (nibble > 9) nibble = 9;
        digits.push_back(static_cast<char>('0' + nibble));
    }
    // With 2 decimals and digits ending in ...012345, the whole part "...0123" trims to "123" and
    // the fraction is "45", giving "123.45".
    std::string whole = digits.substr(0, static_cast<std::size_t>(32 - decimals));
    const std::string frac = digits.substr(static_cast<std::size_t>(32 - decimals));
    const std::size_t nz = whole.find_first_not_of('0');
    whole = nz == std::string::npos ? "0" : whole.substr(nz);
    std::string text = whole;
    if (!frac.empty()) text += "." + frac;
    // A negative sign whose digits are all zero gives "0.00", not "-0.00".
    if (negative && text.find_first_not_of("0.") != std::string::npos) text = "-" + text;
    return text;
}

bool PxEncodeBcd(std::uint8_t* p, int decimals, std::string_view text)
{
    // The field is cleared first, so it stays blank whenever false is returned.
    std::memset(p, 0, 17);
    bool negative = false;
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    std::string whole, frac;
    bool point = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        // Only the first '.' is taken as the point; a second one fails the digit test below, as
        // does any other character. Text such as "", "-" or "." is rejected by the empty check.
        if (c == '.' && !point) { point = true; continue; }
        if (c < '0' || c > '9') return false;
        (point ? frac : whole).push_back(c);
    }
    if (whole.empty() && frac.empty()) return false;
    // Extra decimals are accepted only when they are zeros: with 2 decimals, "1.500" is stored as
    // 1.50, and "1.505" returns false.
    if (static_cast<int>(frac.size()) > decimals) {
        // Values carry no more decimals than the field keeps.
        for (std::size_t k = static_cast<std::size_t>(decimals); k < frac.size(); ++k)
            if (frac[k] != '0') return false;
        frac.resize(static_cast<std::size_t>(decimals));
    }
    frac.append(static_cast<std::size_t>(decimals) - frac.size(), '0');
    const std::size_t nz = whole.find_first_not_of('0');
    whole = nz == std::string::npos ? "" : whole.substr(nz);
    // The whole part may use only the 32 - decimals leading digit positions; more significant
    // digits than that returns false.
    if (static_cast<int>(whole.size()) > 32 - decimals) return false;
    // With 2 decimals, "123.4" becomes 27 zeros, "123" and "40", which is 32 digits.
    const std::string digits = std::string(static_cast<std::size_t>(32 - decimals) - whole.size(), '0') + whole + frac;
    // An all-zero value is stored as positive, so -0 and 0 give the same bytes.
    if (digits.find_first_not_of('0') == std::string::npos) negative = false;
    // 0xC0 marks a non-negative value and 0x40 a negative one; either way the decimal count goes
    // in the low bits, and PxDecodeBcd tests only 0x80.
    p[0] = static_cast<std::uint8_t>((negative ? 0x40 : 0xC0) | decimals);
    for (int k = 0; k < 32; ++k) {
        int d = digits[static_cast<std::size_t>(k)] - '0';
        if (negative) d = 15 - d;
        // Even positions overwrite the byte with the high nibble, and odd positions OR the low
        // nibble in.
        if (k % 2 == 0) p[1 + k / 2] = static_cast<std::uint8_t>(d << 4);
        else p[1 + k / 2] = static_cast<std::uint8_t>(p[1 + k / 2] | d);
    }
    return true;
}

// ---- values -------------------------------------------------------------------

namespace {

std::int64_t ToOrdinalDays(double dt)
{
    // The date part is truncated toward zero, and the offset shifts it to an ordinal day number.
    return static_cast<std::int64_t>(std::trunc(dt)) + kPxDateOffset;
}

std::int64_t MsOfDay(double dt)
{
    // Only the magnitude of the fraction is used, so a negative value's time of day counts the
    // same way as a positive one's.
    const double frac = std::fabs(dt - std::trunc(dt));
    std::int64_t ms = std::llround(frac * static_cast<double>(kPxMsPerDay));
    // Rounding a fraction just below 1 would give a full day; it is capped at the last millisecond
    // instead.
    if (ms >= kPxMsPerDay) ms = kPxMsPerDay - 1;
    return ms;
}

double FromOrdinalMs(std::int64_t days, std::int64_t ms)
{
    return rtl::ComposeDateTime(static_cast<double>(days - kPxDateOffset),
                                static_cast<double>(ms) / static_cast<double>(kPxMsPerDay));
}

constexpr std::int64_t kMaxOrdinal = 3652059; // 9999-12-31

} // namespace

rtl::Variant PxDecodeValue(const PxFieldLayout& f, const std::uint8_t* p, const PxCodePage& cp)
{
    switch (f.type) {
    case PxFieldType::Alpha: {
        std::size_t n = 0;
        while (n < static_cast<std::size_t>(f.length) && p[n]) ++n;
        // Text ends at the first zero byte or at the field's length; an empty text reads as null.
        if (n == 0) return rtl::Variant::Null();
        return rtl::Variant(cp.ToUtf8(std::string_view(reinterpret_cast<const char*>(p), n)));
    }
    case PxFieldType::Bytes: {
        // Bytes are null only when every byte is zero; otherwise the whole field is returned,
        // trailing zeros included.
        if (PxIsBlank(p, f.length)) return rtl::Variant::Null();
        return rtl::Variant(rtl::ByteArray(p, p + f.length));
    }
    default:
        break;
    }
    // For every other type an all-zero field is null, which the sign-flipped encodings keep apart
    // from zero and false.
    if (PxIsBlank(p, f.length)) return rtl::Variant::Null();
    switch (f.type) {
    case PxFieldType::Short:
        return rtl::Variant::SmallInt(static_cast<std::int16_t>(PxDecodeInt(p, 2)));
    case PxFieldType::Long: case PxFieldType::AutoInc:
        return rtl::Variant(static_cast<std::int32_t>(PxDecodeInt(p, 4)));
    case PxFieldType::Money: case PxFieldType::Number:
        return rtl::Variant(PxDecodeDouble(p));
    case PxFieldType::Logical:
        // False is stored as 0x80 and true as 0x81; any other byte that is nonzero after the XOR
        // also reads as true.
        return rtl::Variant((p[0] ^ 0x80) != 0);
    case PxFieldType::Date:
        return rtl::Variant::DateTime(static_cast<double>(PxDecodeInt(p, 4) - kPxDateOffset));
    case PxFieldType::Time:
        // The stored value is milliseconds since midnight; 43,200,000 ms is half a day and reads
        // as 0.5.
        return rtl::Variant::DateTime(static_cast<double>(PxDecodeInt(p, 4)) / static_cast<double>(kPxMsPerDay));
    case PxFieldType::Timestamp: {
        const double ms = PxDecodeDouble(p);
        // The stored double counts milliseconds; it is rounded, then split into whole days and the
        // milliseconds left over.
        const auto total = static_cast<std::int64_t>(std::llround(ms));
        std::int64_t days = total / kPxMsPerDay;
        std::int64_t rest = total % kPxMsPerDay;
        // Adjusting a negative remainder makes the split floor-like: a total of -1 gives day -1
        // and the last millisecond of that day.
        if (rest < 0) { rest += kPxMsPerDay; --days; }
        return rtl::Variant::DateTime(FromOrdinalMs(days, rest));
    }
    case PxFieldType::Bcd: {
        // The BCD is read as decimal text using the header's decimal count and then parsed as a
        // double, so digits beyond a double's precision are lost.
        const std::string text = PxDecodeBcd(p, f.headerSize);
        return rtl::Variant(rtl::StrToFloat(text));
    }
    default:
        return rtl::Variant::Null();
    }
}

void PxEncodeValue(const PxFieldLayout& f, std::uint8_t* p, const rtl::Variant& value,
                   const PxCodePage& cp, const std::string& table)
{
    // Clearing first makes a null value store as blank; the catch handlers clear the field again,
    // so a failed encode never leaves a partial value behind.
    std::memset(p, 0, static_cast<std::size_t>(f.length));
    if (value.IsClear()) return;
    const auto fail = [&](const std::string& why) {
        throw EPxError(rtl::Format(SValueNotConvertible, f.name.c_str(), table.c_str(), why.c_str()));
    };
    try {
        switch (f.type) {
        case PxFieldType::Alpha: {
            const std::string text = value.AsString();
            // An empty string is stored as blank, the same as null.
            if (text.empty()) return;
            const std::string bytes = cp.FieldFromUtf8(text, f.name, table);
            // Reading stops at the first zero byte, so text containing one could not come back
            // whole.
            if (bytes.find('\0') != std::string::npos)
                throw EPxError(rtl::Format(SZeroInText, f.name.c_str(), table.c_str()));
            // The limit is measured in code-page bytes, after conversion, not in UTF-8 bytes.
            if (static_cast<int>(bytes.size()) > f.length)
                throw EPxError(rtl::Format(SValueTooLong, f.name.c_str(), table.c_str(),
                                           static_cast<int>(bytes.size()), f.length));
            std::memcpy(p, bytes.data(), bytes.size());
            return;
        }
        case PxFieldType::Bytes: {
            rtl::ByteArray bytes;
            // A value that is not a byte array is stored as the bytes of its string form, without
            // any code-page conversion.
            if (value.IsByteArray()) bytes = value.AsBytes();
            else {
                const std::string s = value.AsString();
                bytes.assign(s.begin(), s.end());
            }
            if (static_cast<int>(bytes.size()) > f.length)
                throw EPxError(rtl::Format(SValueTooLong, f.name.c_str(), table.c_str(),
                                           static_cast<int>(bytes.size()), f.length));
            if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
            return;
        }
        case PxFieldType::Short: case PxFieldType::Long: case PxFieldType::AutoInc: {
            const std::int64_t v = value.AsInt64();
            // The range is symmetric: the most negative value, such as -32768 for a Short, would
            // encode to all zero bytes, which reads back as null.
            const std::int64_t limit = f.type == PxFieldType::Short ? 32767 : 2147483647;
            if (v < -limit || v > limit)
                throw EPxError(rtl::Format(SValueOutOfRange, rtl::IntToStr(v).c_str(), f.name.c_str(), table.c_str()));
            PxEncodeInt(p, f.type == PxFieldType::Short ? 2 : 4, v);
            return;
        }
        case PxFieldType::Money: case PxFieldType::Number: {
            const double d = value.AsDouble();
            if (!std::isfinite(d)) fail("not a finite number");
            PxEncodeDouble(p, d);
            return;
        }
        case PxFieldType::Logical:
            // These two bytes are the ones PxDecodeValue reads as false and true.
            p[0] = value.AsBoolean() ? 0x81 : 0x80;
            return;
        case PxFieldType::Date: {
            const double dt = value.AsDateTime();
            if (!std::isfinite(dt)) fail("not a date");
            const std::int64_t days = ToOrdinalDays(dt);
            // The time of day is dropped; ordinal day 1 is the lowest date accepted, and
            // kMaxOrdinal the highest.
            if (days < 1 || days > kMaxOrdinal)
                throw EPxError(rtl::Format(SValueOutOfRange, rtl::FloatToStr(dt).c_str(), f.name.c_str(), table.c_str()));
            PxEncodeInt(p, 4, days);
            return;
        }
        case PxFieldType::Time: {
            const double dt = value.AsDateTime();
            if (!std::isfinite(dt)) fail("not a time");
            // Only the time of day is stored; the date part of the value is ignored.
            PxEncodeInt(p, 4, MsOfDay(dt));
            return;
        }
        case PxFieldType::Timestamp: {
            const double dt = value.AsDateTime();
            if (!std::isfinite(dt)) fail("not a date-time");
            const std::int64_t days = ToOrdinalDays(dt);
            if (days < 1 || days > kMaxOrdinal)
                throw EPxError(rtl::Format(SValueOutOfRange, rtl::FloatToStr(dt).c_str(), f.name.c_str(), table.c_str()));
            // Stored as total milliseconds, days × kPxMsPerDay plus the time of day, which is the
            // same count PxDecodeValue splits back apart.
            PxEncodeDouble(p, static_cast<double>(days * kPxMsPerDay + MsOfDay(dt)));
            return;
        }
        case PxFieldType::Bcd: {
            std::string text;
            // Strings are trimmed and passed on as text, so their digits do not go through a
            // double. Other values are printed in fixed notation with exactly the field's decimal
            // count.
            if (value.IsString()) text = rtl::Trim(value.AsString());
            else {
                const double d = value.AsDouble();
                if (!std::isfinite(d)) fail("not a finite number");
                char buf[400];
                auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed, f.headerSize);
                text.assign(buf, r.ptr);
            }
            // Fails on bad syntax, on too many whole digits, or on nonzero digits beyond the
            // field's decimals.
            if (!PxEncodeBcd(p, f.headerSize, text))
                throw EPxError(rtl::Format(SValueOutOfRange, text.c_str(), f.name.c_str(), table.c_str()));
            return;
        }
        default:
            fail("a blob field is not stored by value");
        }
    } catch (const EPxError&) {
        // An EPxError is rethrown unchanged, while any other rtl::Exception raised in the switch
        // is reported through fail with the field and table names.
        std::memset(p, 0, static_cast<std::size_t>(f.length));
        throw;
    } catch (const rtl::Exception& e) {
        std::memset(p, 0, static_cast<std::size_t>(f.length));
        fail(e.Message());
    }
}

// ---- headers ---------------------------------------------------------------------

namespace {

// Offsets of the header fields the engine reads or writes.
enum : std::size_t {
    kOffRecordSize = 0x00, kOffHeaderSize = 0x02, kOffFileType = 0x04, kOffMaxTableSize = 0x05,
    kOffNumRecords = 0x06, kOffUsedBlocks = 0x0A, kOffFileBlocks = 0x0C, kOffFirstBlock = 0x0E,
    kOffLastBlock = 0x10, kOffIndexFieldNumber = 0x15, kOffIndexRoot = 0x1E, kOffIndexLevels = 0x20,
    kOffNumFields = 0x21, kOffKeyFields = 0x23, kOffEncryption1 = 0x25, kOffSortOrder = 0x29,
    kOffVersion = 0x39, kOffMaxBlocks = 0x3A, kOffAuxPasswords = 0x3D, kOffUnknown3E = 0x3E, kOffAutoInc = 0x49,
    kOffFirstFree = 0x4D, kOffUsedHeader = 0x51, kOffDirection = 0x55, kOffVersion2 = 0x58,
    kOffVersion3 = 0x5A, kOffEncryption2 = 0x5C, kOffHiFieldId = 0x64, kOffCodePage = 0x6A,
    // These are where the field descriptors start: kFieldInfoOld without the 4.0+ block and
    // kFieldInfoNew after it.
    kFieldInfoOld = 0x58, kFieldInfoNew = 0x78,
};

// The table-name area is 261 bytes from kPxVersion70 on and 79 bytes before it; the builders copy
// at most one byte less, so the name always keeps a zero terminator.
int TableNameLength(std::uint8_t version) { return version >= kPxVersion70 ? 261 : 79; }

// Field descriptors at `start`; false when they do not add up to the record size.
// Whether a header's fSize byte can belong to a field of that type: the
// record codec reads fixed widths for the fixed types and a leader of
// fSize - 10 bytes for the blob types, so any other size would take it past
// the field.
bool ValidHeaderSize(PxFieldType type, int size) noexcept
{
    switch (type) {
    case PxFieldType::Alpha:
    case PxFieldType::Bytes: return size >= 1;
    case PxFieldType::Short: return size == 2;
    case PxFieldType::Logical: return size == 1;
    case PxFieldType::Date:
    case PxFieldType::Long:
    case PxFieldType::Time:
    case PxFieldType::AutoInc: return size == 4;
    case PxFieldType::Money:
    case PxFieldType::Number:
    case PxFieldType::Timestamp: return size == 8;
    // A BCD size byte is its decimal count, and a BCD value holds 32 digits.
    case PxFieldType::Bcd: return size <= 32;
    case PxFieldType::Memo:
    case PxFieldType::Blob:
    case PxFieldType::FmtMemo:
    case PxFieldType::Ole:
    case PxFieldType::Graphic: return size >= 10 && size <= 250;
    }
    return false;
}

// Each descriptor is two bytes, type then size. Sizes are checked only in data layouts. There the
// widths must sum to the record size; in index layouts the sum plus 6 must equal it, which is the
// extra that PxBuildIndexHeader starts its record size with.
bool ReadFieldInfo(const std::vector<std::uint8_t>& b, std::size_t start, int n, bool data,
                   int recordSize, std::vector<PxHeaderField>& out)
{
    // All descriptors must lie inside the buffer before any of them is read.
    if (start + 2 * static_cast<std::size_t>(n) > b.size()) return false;
    out.clear();
    int sum = 0;
    for (int i = 0; i < n; ++i) {
        PxHeaderField f;
        f.type = b[start + 2 * static_cast<std::size_t>(i)];
        f.size = b[start + 2 * static_cast<std::size_t>(i) + 1];
        if (!PxIsKnownFieldType(f.type)) return false;
        if (data && !ValidHeaderSize(static_cast<PxFieldType>(f.type), f.size)) return false;
        sum += PxRecordBytes(static_cast<PxFieldType>(f.type), f.size);
        out.push_back(f);
    }
    return data ? sum == recordSize : sum + 6 == recordSize;
}

// Reads a zero-terminated string and moves pos past the terminator. With no terminator before end,
// ok is cleared and pos stays at end; ok is never set back to true, so it can be checked after
// several calls.
std::string ReadZ(const std::vector<std::uint8_t>& b, std::size_t& pos, std::size_t end, bool& ok)
{
    std::string s;
    while (pos < end && b[pos]) s.push_back(static_cast<char>(b[pos++]));
    if (pos >= end) { ok = false; return s; }
    ++pos;
    return s;
}

} // namespace

// Lets a caller learn the full header length from the first four bytes before reading the whole
// header.
std::uint16_t PxHeaderSizeOf(const std::uint8_t* first4) noexcept { return PxGetU16(first4 + 2); }

PxHeader PxParseHeader(const std::vector<std::uint8_t>& bytes, const std::string& file)
{
    const auto bad = [&](const char* why) { throw EPxError(rtl::Format(SBadHeader, file.c_str(), why)); };
    // At least 0x78 bytes, the start of the extended descriptors, must be present before any fixed
    // offset is read.
    if (bytes.size() < kFieldInfoNew) bad("the header is truncated");
    PxHeader h;
    h.raw = bytes;
    const std::uint8_t* b = bytes.data();
    h.recordSize = PxGetU16(b + kOffRecordSize);
    h.headerSize = PxGetU16(b + kOffHeaderSize);
    h.fileType = b[kOffFileType];
    h.maxTableSize = b[kOffMaxTableSize];
    h.numRecords = static_cast<std::int32_t>(PxGetU32(b + kOffNumRecords));
    h.usedBlocks = PxGetU16(b + kOffUsedBlocks);
    h.fileBlocks = PxGetU16(b + kOffFileBlocks);
    h.firstBlock = PxGetU16(b + kOffFirstBlock);
    h.lastBlock = PxGetU16(b + kOffLastBlock);
    h.indexFieldNumber = b[kOffIndexFieldNumber];
    h.indexRoot = PxGetU16(b + kOffIndexRoot);
    h.indexLevels = b[kOffIndexLevels];
    h.keyFields = PxGetU16(b + kOffKeyFields);
    h.sortOrder = b[kOffSortOrder];
    h.version = b[kOffVersion];
    h.autoInc = static_cast<std::int32_t>(PxGetU32(b + kOffAutoInc));
    h.firstFreeBlock = PxGetU16(b + kOffFirstFree);
    h.direction = b[kOffDirection];
    if (h.fileType > 8) bad("unknown file type");
    const bool data = h.IsDataLayout();
    // In .PX/.Y files byte 0x20 is the index level count and the field count is one byte.
    h.numFields = data ? PxGetU16(b + kOffNumFields) : b[kOffNumFields];
    // This byte is the block size in kilobytes (the builders write blockSize / 1024), and it must
    // be between 1 and 32.
    if (h.maxTableSize < 1 || h.maxTableSize > 32) bad("bad block size");
    // The header must reach at least the old descriptor start and must lie within the bytes given.
    if (h.headerSize < kFieldInfoOld || h.headerSize > bytes.size()) bad("bad header size");
    if (h.recordSize == 0 || h.numFields == 0 || h.numFields > kPxMaxFields) bad("bad record layout");
    // A record plus six bytes must fit in one block.
    if (h.recordSize + 6 > h.BlockSize()) bad("records larger than the blocks");

    // The 4.0+ part (version words, second encryption code, code page) sits at
    // 0x58 in data and .X files; the field descriptors follow it. Files whose
    // descriptors only add up without it are read without it.
    const bool expectExtended = data && h.version >= 0x05;
    std::size_t infoStart = expectExtended ? kFieldInfoNew : kFieldInfoOld;
    h.extended = expectExtended;
    // Only a data file of version 0x05 or later tries the other offset, which for it is the old
    // one; any other file whose descriptors do not add up fails at once.
    if (!ReadFieldInfo(bytes, infoStart, h.numFields, data, h.recordSize, h.fields)) {
        const std::size_t other = expectExtended ? kFieldInfoOld : kFieldInfoNew;
        if (!(data && h.version >= 0x05) ||
            !ReadFieldInfo(bytes, other, h.numFields, data, h.recordSize, h.fields))
            bad("the field descriptors do not match the record size");
        infoStart = other;
        h.extended = other == kFieldInfoNew;
    }
    // The encryption code is read from 0x5C in extended headers and from 0x25 otherwise; the code
    // page exists only in extended headers and is 0 without them.
    h.encryption = h.extended ? PxGetU32(b + kOffEncryption2) : PxGetU32(b + kOffEncryption1);
    h.codePage = h.extended ? PxGetU16(b + kOffCodePage) : 0;

    const std::size_t end = h.headerSize;
    // The table name follows the descriptors (2 bytes per field), 4 more bytes and, in data
    // layouts, 4 bytes per field. For an extended data header with 3 fields, that is 0x78 + 6 + 4
    // + 12 = 0x8E.
    std::size_t pos = infoStart + 2 * static_cast<std::size_t>(h.numFields) + 4;
    if (data) pos += 4 * static_cast<std::size_t>(h.numFields);
    const std::size_t nameLen = static_cast<std::size_t>(TableNameLength(h.version));
    if (pos + nameLen > end) bad("the header is truncated");
    // The name ends at the first zero byte inside its area; pos then moves past the whole area
    // either way.
    for (std::size_t i = 0; i < nameLen && b[pos + i]; ++i) h.tableName.push_back(static_cast<char>(b[pos + i]));
    pos += nameLen;
    // Index layouts carry nothing after the table name.
    if (!data) return h;

    bool ok = true;
    for (auto& f : h.fields) {
        f.name = ReadZ(bytes, pos, end, ok);
        if (!ok) bad("the field names are truncated");
    }
    // Whether `at` holds n field numbers (in order 1..n when asked).
    const auto numbersAt = [&](std::size_t at, bool inOrder) {
        if (at + 2 * static_cast<std::size_t>(h.numFields) > end) return false;
        for (int i = 0; i < h.numFields; ++i) {
            const std::uint16_t n = PxGetU16(b + at + 2 * static_cast<std::size_t>(i));
            if (n > kPxMaxFields || (inOrder && n != i + 1)) return false;
        }
        return true;
    };
    // A protected file may keep protection data before the field numbers (a
    // byte per field, or 256 bytes when it has auxiliary passwords); some
    // writers leave it out. The numbers are looked for where they read as
    // the table's field numbers.
    if (h.encryption != 0) {
        // The protection data is 256 bytes when the auxiliary-password byte is set, and one byte
        // per field otherwise.
        const std::size_t skip = b[kOffAuxPasswords] != 0 ? 256 : static_cast<std::size_t>(h.numFields);
        const bool ordered = h.fileType <= 2; // a data file numbers its fields 1..n
        // The protection data is skipped only when the numbers do not read at pos but do read
        // after the skip. For file types 0 and 2, the numbers at pos must also run in order to
        // count as found there.
        if (!numbersAt(pos, ordered) && numbersAt(pos + skip, false)) pos += skip;
    }
    // Field numbers and the sort order; tolerated when absent.
    if (numbersAt(pos, false)) {
        for (int i = 0; i < h.numFields; ++i) h.fieldNumbers.push_back(PxGetU16(b + pos + 2 * static_cast<std::size_t>(i)));
        pos += 2 * static_cast<std::size_t>(h.numFields);
        std::size_t p2 = pos;
        bool ok2 = true;
        // A separate cursor is used, so an unterminated sort-order id leaves both strings unset,
        // and the index name is set only when it is terminated as well.
        std::string so = ReadZ(bytes, p2, end, ok2);
        if (ok2) {
            h.sortOrderId = so;
            std::string idx = ReadZ(bytes, p2, end, ok2);
            if (ok2) h.indexName = idx;
        }
    }
    return h;
}

void PxStoreCounters(PxHeader& h)
{
    // Only the counters are rewritten into raw, at their fixed offsets; every other header byte is
    // left as it was parsed or built.
    std::uint8_t* b = h.raw.data();
    PxPutU32(b + kOffNumRecords, static_cast<std::uint32_t>(h.numRecords));
    PxPutU16(b + kOffUsedBlocks, h.usedBlocks);
    PxPutU16(b + kOffFileBlocks, h.fileBlocks);
    PxPutU16(b + kOffFirstBlock, h.firstBlock);
    PxPutU16(b + kOffLastBlock, h.lastBlock);
    // The max-blocks word always mirrors fileBlocks.
    PxPutU16(b + kOffMaxBlocks, h.fileBlocks);
    // Data layouts keep the first free block and the autoincrement value here, while index layouts
    // use the index root and level count instead.
    if (h.IsDataLayout()) {
        PxPutU16(b + kOffFirstFree, h.firstFreeBlock);
        PxPutU32(b + kOffAutoInc, static_cast<std::uint32_t>(h.autoInc));
    } else {
        PxPutU16(b + kOffIndexRoot, h.indexRoot);
        b[kOffIndexLevels] = h.indexLevels;
    }
}

PxHeader PxBuildDataHeader(const PxNewDataHeader& s)
{
    const int n = static_cast<int>(s.fields.size());
    const bool extended = s.version >= 0x05;
    const std::size_t infoStart = extended ? kFieldInfoNew : kFieldInfoOld;
    const std::size_t nameLen = static_cast<std::size_t>(TableNameLength(s.version));
    // Six bytes per field (the two-byte descriptor and four bytes of the per-field area), the 4
    // bytes between them, and the table-name area.
    std::size_t used = infoStart + 6 * static_cast<std::size_t>(n) + 4 + nameLen;
    for (const auto& f : s.fields) used += f.name.size() + 1;
    // Two bytes per field number, then the sort-order id with its terminator.
    used += 2 * static_cast<std::size_t>(n) + s.sortOrderId.size() + 1;
    // File types other than 0 and 2 also store an index name after the sort-order id.
    const bool secondary = s.fileType != 0 && s.fileType != 2;
    if (secondary) used += s.indexName.size() + 1;
    // Rounds up to a multiple of 0x800; for example, a used count of 0x950 gives a 0x1000-byte
    // header.
    const std::size_t headerSize = (used + 0x7FF) / 0x800 * 0x800;

    // The buffer is zero-filled, so the string terminators and every field not written below are
    // already zero.
    std::vector<std::uint8_t> raw(headerSize, 0);
    std::uint8_t* b = raw.data();
    int recordSize = 0;
    for (const auto& f : s.fields) recordSize += PxRecordBytes(static_cast<PxFieldType>(f.type), f.size);
    PxPutU16(b + kOffRecordSize, static_cast<std::uint16_t>(recordSize));
    PxPutU16(b + kOffHeaderSize, static_cast<std::uint16_t>(headerSize));
    b[kOffFileType] = s.fileType;
    b[kOffMaxTableSize] = static_cast<std::uint8_t>(s.blockSize / 1024);
    b[kOffIndexFieldNumber] = s.indexFieldNumber;
    PxPutU16(b + kOffNumFields, static_cast<std::uint16_t>(n));
    PxPutU16(b + kOffKeyFields, static_cast<std::uint16_t>(s.keyFields));
    // Extended headers get 0xFF00FF00 at the old encryption offset, while 0x5C, where the parser
    // reads their encryption code, stays zero.
    PxPutU32(b + kOffEncryption1, extended ? 0xFF00FF00u : 0u);
    b[kOffSortOrder] = s.sortOrder;
    b[kOffVersion] = s.version;
    b[kOffUnknown3E] = 0x1F;
    b[kOffUnknown3E + 1] = 0x0F;
    PxPutU16(b + kOffUsedHeader, static_cast<std::uint16_t>(used));
    // Only secondary files from kPxVersion70 on get direction 1.
    if (secondary && s.version >= kPxVersion70) b[kOffDirection] = 0x01;
    if (extended) {
        // Both version words are 0x0100 with the version in the low byte; version 0x0C gives
        // 0x010C.
        const std::uint16_t v = static_cast<std::uint16_t>(0x0100 | s.version);
        PxPutU16(b + kOffVersion2, v);
        PxPutU16(b + kOffVersion3, v);
        PxPutU16(b + kOffHiFieldId, static_cast<std::uint16_t>(n + 1));
        PxPutU16(b + kOffCodePage, static_cast<std::uint16_t>(s.codePage));
    }
    std::size_t pos = infoStart;
    for (const auto& f : s.fields) {
        b[pos++] = f.type;
        b[pos++] = f.size;
    }
    // Skips the 4 bytes and the per-field area, which stay zero.
    pos += 4 + 4 * static_cast<std::size_t>(n);
    // The name is cut to one byte less than its area, so the zero after it is always there.
    const std::size_t tn = std::min(s.tableName.size(), nameLen - 1);
    std::memcpy(b + pos, s.tableName.data(), tn);
    pos += nameLen;
    for (const auto& f : s.fields) {
        std::memcpy(b + pos, f.name.data(), f.name.size());
        // The extra byte skips the zero terminator already in the buffer.
        pos += f.name.size() + 1;
    }
    for (int i = 0; i < n; ++i) {
        // Without explicit field numbers, the fields are numbered 1 to n.
        const std::uint16_t num = s.fieldNumbers.empty() ? static_cast<std::uint16_t>(i + 1)
                                                        : s.fieldNumbers[static_cast<std::size_t>(i)];
        PxPutU16(b + pos, num);
        pos += 2;
    }
    std::memcpy(b + pos, s.sortOrderId.data(), s.sortOrderId.size());
    pos += s.sortOrderId.size() + 1;
    if (secondary) std::memcpy(b + pos, s.indexName.data(), s.indexName.size());
    // The built bytes are parsed back, so the new header goes through the same checks as one read
    // from disk and its raw holds exactly these bytes.
    return PxParseHeader(raw, s.tableName);
}

PxHeader PxBuildIndexHeader(std::uint8_t fileType, std::uint8_t version, int blockSize,
                            std::uint8_t sortOrder, const std::vector<PxHeaderField>& fields,
                            const std::string& fileName)
{
    // An index header is always 0x800 bytes in the old layout, with no extended block and no field
    // names.
    std::vector<std::uint8_t> raw(0x800, 0);
    std::uint8_t* b = raw.data();
    // The record size starts at 6 to match the extra that ReadFieldInfo adds for index layouts.
    int recordSize = 6;
    for (const auto& f : fields) recordSize += PxRecordBytes(static_cast<PxFieldType>(f.type), f.size);
    PxPutU16(b + kOffRecordSize, static_cast<std::uint16_t>(recordSize));
    PxPutU16(b + kOffHeaderSize, 0x800);
    b[kOffFileType] = fileType;
    b[kOffMaxTableSize] = static_cast<std::uint8_t>(blockSize / 1024);
    // Index layouts store the field count in a single byte.
    b[kOffNumFields] = static_cast<std::uint8_t>(fields.size());
    b[kOffSortOrder] = sortOrder;
    b[kOffVersion] = version;
    std::size_t pos = kFieldInfoOld;
    for (const auto& f : fields) {
        b[pos++] = f.type;
        b[pos++] = f.size;
    }
    pos += 4;
    const std::size_t nameLen = static_cast<std::size_t>(TableNameLength(version));
    // The file name goes into the table-name area, cut so that a zero terminator remains.
    std::memcpy(b + pos, fileName.data(), std::min(fileName.size(), nameLen - 1));
    return PxParseHeader(raw, fileName);
}

void PxDefaultSortOrder(int codePage, std::uint8_t& sortOrder, std::string& sortOrderId)
{
    switch (codePage) {
    case 1251: sortOrder = 0x8F; sortOrderId = "ancyrr"; return;
    case 1252: sortOrder = 0x62; sortOrderId = "ANSIINTL"; return;
    case 866: sortOrder = 0xC0; sortOrderId = "cyrr"; return;
    // Any code page not listed gets the binary order 0 and the "ascii" id.
    default: sortOrder = 0x00; sortOrderId = "ascii"; return;
    }
}

bool PxIsBinarySortOrder(std::string_view sortOrderId) noexcept
{
    // The comparison ignores Latin letter case.
    return rtl::SameTextLatin(sortOrderId, "ascii");
}

int PxSortOrderCodePage(std::string_view sortOrderId) noexcept
{
    static const struct {
        const char* id;
        int codePage;
    } known[] = {
        {"intl", 437},     {"swedfin", 437},  {"nordan", 865},   {"nordan40", 865},  {"intl850", 850},
        {"cyrr", 866},     {"ancyrr", 1251},  {"ANSIINTL", 1252}, {"ANSII850", 1252}, {"ANSINOR4", 1252},
        {"ANSISPAN", 1252}, {"ANSISWFN", 1252}, {"BLROM800", kPxCodePageRoman8},
    };
    // Returns 0 when the order needs no particular code page (an empty or binary id), the code
    // page for a known id, and -1 for an unknown one; ids are compared ignoring case, so "CYRR"
    // finds 866.
    if (sortOrderId.empty() || PxIsBinarySortOrder(sortOrderId)) return 0;
    for (const auto& k : known)
        if (rtl::SameTextLatin(sortOrderId, k.id)) return k.codePage;
    return -1;
}

} // namespace bde

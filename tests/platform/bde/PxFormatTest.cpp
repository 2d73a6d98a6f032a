// Field values in their stored bytes, code pages, and header parsing.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/bde/PxFormat.h"
#include "platform/rtl/DateTime.h"
#include "tests/platform/bde/PxTestSupport.h"

namespace bde {
namespace {

// Returns lowercase hex for the first n bytes, two digits per byte with the high nibble first, so
// {0x80, 0x01} gives "8001". This is the form the expected strings in the cases use.
std::string Hex(const std::uint8_t* p, int n)
{
    static const char* d = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < n; ++i) {
        s.push_back(d[p[i] >> 4]);
        s.push_back(d[p[i] & 15]);
    }
    return s;
}

std::vector<std::uint8_t> Bytes(const std::string& hex)
{
    std::vector<std::uint8_t> b;
    // Each pair of characters becomes one byte, read by rtl::StrToInt with a "$" prefix. An odd
    // trailing character is dropped, because the loop needs i + 1 < size, and an empty string
    // gives no bytes.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) b.push_back(static_cast<std::uint8_t>(rtl::StrToInt("$" + hex.substr(i, 2))));
    return b;
}

// Builds a one-field layout named "F" whose length comes from PxRecordBytes, so buffers are sized
// as the codec expects. For most cases that length equals headerSize, but the Bcd cases expect 17
// bytes from a headerSize of 2.
PxFieldLayout Layout(PxFieldType t, int headerSize)
{
    PxFieldLayout l;
    l.type = t;
    l.headerSize = headerSize;
    l.length = PxRecordBytes(t, headerSize);
    l.name = "F";
    return l;
}

// Describes one round-trip case: a value, the field type and header size it is stored under, and
// the exact record bytes expected.
struct CodecCase {
    const char* what;
    PxFieldType type;
    int headerSize;
    rtl::Variant value;
    const char* bytes; // as the format description writes them
};

// Bytes written by hand from the format description: big-endian numbers with
// the top bit flipped, negative doubles with every bit flipped, dates as days
// from 0001-01-01 (day 1), times as milliseconds, blanks as zeros.
const std::vector<CodecCase>& CodecCases()
{
    // Both the encode test and the decode test use this table, so both directions check the same
    // bytes. The static is built once, on the first call.
    static const std::vector<CodecCase> cases = {
        {"short 1", PxFieldType::Short, 2, rtl::Variant(1), "8001"},
        {"short 256", PxFieldType::Short, 2, rtl::Variant(256), "8100"},
        {"short -1", PxFieldType::Short, 2, rtl::Variant(-1), "7fff"},
        {"short -2", PxFieldType::Short, 2, rtl::Variant(-2), "7ffe"},
        {"short 0 is not blank", PxFieldType::Short, 2, rtl::Variant(0), "8000"},
        {"short null is blank", PxFieldType::Short, 2, rtl::Variant::Null(), "0000"},
        {"long 1", PxFieldType::Long, 4, rtl::Variant(1), "80000001"},
        {"long -1", PxFieldType::Long, 4, rtl::Variant(-1), "7fffffff"},
        {"long max", PxFieldType::Long, 4, rtl::Variant(2147483647), "ffffffff"},
        {"autoinc 7", PxFieldType::AutoInc, 4, rtl::Variant(7), "80000007"},
        {"number 1.5", PxFieldType::Number, 8, rtl::Variant(1.5), "bff8000000000000"},
        {"number -2.5 flips every bit", PxFieldType::Number, 8, rtl::Variant(-2.5), "3ffbffffffffffff"},
        {"number 0", PxFieldType::Number, 8, rtl::Variant(0.0), "8000000000000000"},
        {"number -0 stored as 0", PxFieldType::Number, 8, rtl::Variant(-0.0), "8000000000000000"},
        {"money 100.5", PxFieldType::Money, 8, rtl::Variant(100.5), "c059200000000000"},
        {"logical true", PxFieldType::Logical, 1, rtl::Variant(true), "81"},
        {"logical false", PxFieldType::Logical, 1, rtl::Variant(false), "80"},
        {"date 1996-05-04 is day 728783", PxFieldType::Date, 4, rtl::Variant::DateTime(rtl::EncodeDate(1996, 5, 4)), "800b1ecf"},
        {"date 0100-01-01 is day 36160", PxFieldType::Date, 4, rtl::Variant::DateTime(rtl::EncodeDate(100, 1, 1)), "80008d40"},
        {"time 01:02:03", PxFieldType::Time, 4, rtl::Variant::DateTime(rtl::EncodeTime(1, 2, 3, 0)), "8038cef8"},
        {"timestamp 2001-02-03 04:05:06", PxFieldType::Timestamp, 8,
         rtl::Variant::DateTime(rtl::EncodeDateTime(2001, 2, 3, 4, 5, 6, 0)), "c2ccb3c4e654a800"},
        {"alpha padded with zeros", PxFieldType::Alpha, 5, rtl::Variant("abc"), "6162630000"},
        {"alpha in Windows-1251", PxFieldType::Alpha, 3, rtl::Variant("Яё"), "dfb800"},
        {"alpha empty is blank", PxFieldType::Alpha, 3, rtl::Variant(""), "000000"},
        {"bytes", PxFieldType::Bytes, 3, rtl::Variant(rtl::ByteArray{1, 2}), "010200"},
        {"bcd 123.45", PxFieldType::Bcd, 2, rtl::Variant(123.45), "c200000000000000000000000000012345"},
        {"bcd -1", PxFieldType::Bcd, 2, rtl::Variant(-1.0), "42fffffffffffffffffffffffffffffeff"},
    };
    return cases;
}

TEST(PxCodec, StoresValuesAsTheFormatDescribes)
{
    const PxCodePage cp(1251);
    for (const auto& c : CodecCases()) {
        SCOPED_TRACE(c.what);
        const PxFieldLayout l = Layout(c.type, c.headerSize);
        // The buffer is prefilled with 0xEE, so any byte the encoder leaves unwritten, such as
        // padding after a short alpha, shows up as "ee" and fails the comparison.
        std::vector<std::uint8_t> buf(static_cast<std::size_t>(l.length), 0xEE);
        // With code page 1251, each of the two Cyrillic letters in the Windows-1251 case becomes a
        // single byte; "T" is the table name handed to the encoder.
        PxEncodeValue(l, buf.data(), c.value, cp, "T");
        EXPECT_EQ(Hex(buf.data(), l.length), c.bytes);
    }
}

TEST(PxCodec, ReadsTheBytesBack)
{
    const PxCodePage cp(1251);
    for (const auto& c : CodecCases()) {
        SCOPED_TRACE(c.what);
        const PxFieldLayout l = Layout(c.type, c.headerSize);
        const auto bytes = Bytes(c.bytes);
        const rtl::Variant v = PxDecodeValue(l, bytes.data(), cp);
        // Null and empty-string values were stored as all zeros, so they must decode to null
        // rather than to 0 or "".
        const bool blank = c.value.IsNull() || (c.value.IsString() && c.value.AsString().empty());
        if (blank) {
            EXPECT_TRUE(v.IsNull());
        } else if (c.type == PxFieldType::Logical) {
            EXPECT_EQ(v.AsBoolean(), c.value.AsBoolean());
        } else if (c.type == PxFieldType::Bytes) {
            // Bytes fields decode at their full field length, so the two bytes stored in a
            // three-byte field come back with the zero padding as {1, 2, 0}.
            EXPECT_EQ(v.AsBytes(), (rtl::ByteArray{1, 2, 0}));
        } else if (c.type == PxFieldType::Alpha) {
            // Alpha decodes without its zero padding, so "abc" stored in five bytes compares equal
            // to "abc".
            EXPECT_EQ(v.AsString(), c.value.AsString());
        } else {
            // Numbers, dates and times all compare as doubles. The expected value is normalised to
            // positive zero because the "-0 stored as 0" case writes the same bytes as 0.
            EXPECT_DOUBLE_EQ(v.AsDouble(), c.value.AsDouble() == 0 ? 0.0 : c.value.AsDouble());
        }
    }
}

// Checks only the Variant type tag each field type decodes to. Short gives varSmallint while Long
// and AutoInc give varInteger, Number and Money give varDouble, and Date, Time and Timestamp all
// give varDate.
TEST(PxCodec, DecodedTypesFollowTheFieldTypes)
{
    const PxCodePage cp(1251);
    const struct {
        PxFieldType type;
        int size;
        const char* bytes;
        rtl::TVarType varType;
    } cases[] = {
        {PxFieldType::Short, 2, "8001", rtl::varSmallint},
        {PxFieldType::Long, 4, "80000001", rtl::varInteger},
        {PxFieldType::AutoInc, 4, "80000001", rtl::varInteger},
        {PxFieldType::Number, 8, "bff8000000000000", rtl::varDouble},
        {PxFieldType::Money, 8, "bff8000000000000", rtl::varDouble},
        {PxFieldType::Logical, 1, "81", rtl::varBoolean},
        {PxFieldType::Date, 4, "800b1ecf", rtl::varDate},
        {PxFieldType::Time, 4, "8038cef8", rtl::varDate},
        {PxFieldType::Timestamp, 8, "c2ccb3c4e654a800", rtl::varDate},
        {PxFieldType::Alpha, 2, "6100", rtl::varString},
        {PxFieldType::Bytes, 2, "0100", rtl::varByteArray},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(PxFieldTypeName(c.type));
        const auto b = Bytes(c.bytes);
        EXPECT_EQ(PxDecodeValue(Layout(c.type, c.size), b.data(), cp).VarType(), c.varType);
    }
}

// Each value either overflows its field, cannot be represented, or lands on the blank pattern. For
// example, -32768 is 0x8000, which the top-bit flip turns into 0000, the same bytes as a null
// short.
TEST(PxCodec, RefusesValuesThatDoNotFit)
{
    const PxCodePage cp(1251);
    const struct {
        const char* what;
        PxFieldType type;
        int size;
        rtl::Variant value;
    } cases[] = {
        {"alpha longer than the field", PxFieldType::Alpha, 3, rtl::Variant("abcd")},
        {"character outside the code page", PxFieldType::Alpha, 10, rtl::Variant("a\xe4\xb8\xad")},
        {"short above its range", PxFieldType::Short, 2, rtl::Variant(40000)},
        {"short at the blank value", PxFieldType::Short, 2, rtl::Variant(-32768)},
        {"long at the blank value", PxFieldType::Long, 4, rtl::Variant(static_cast<std::int64_t>(-2147483648LL))},
        {"text that is not a number", PxFieldType::Number, 8, rtl::Variant("many")},
        {"date before year 1", PxFieldType::Date, 4, rtl::Variant::DateTime(-700000.0)},
        {"bytes longer than the field", PxFieldType::Bytes, 2, rtl::Variant(rtl::ByteArray{1, 2, 3})},
        {"bcd with more decimals than kept", PxFieldType::Bcd, 1, rtl::Variant("1.25")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const PxFieldLayout l = Layout(c.type, c.size);
        std::vector<std::uint8_t> buf(static_cast<std::size_t>(l.length), 0);
        try {
            PxEncodeValue(l, buf.data(), c.value, cp, "TBL");
            // Reached only when the encode returns instead of throwing, which means the bad value
            // was accepted.
            ADD_FAILURE() << "accepted";
        } catch (const EPxError& e) {
            // The message must contain the table name passed in, with its double quotes.
            EXPECT_NE(std::string(e.what()).find("\"TBL\""), std::string::npos) << e.what();
        }
        // This check runs whether or not the encoder threw, so a partial write made before the
        // throw is also caught.
        EXPECT_TRUE(PxIsBlank(buf.data(), l.length)) << "a refused value leaves the field blank";
    }
}

// Neighbouring encodings are compared with std::vector's lexicographic operator<, which is the
// same byte-by-byte order the index files use.
TEST(PxCodec, KeepsSortOrderInTheBytes)
{
    // The index files compare keys as bytes; the codec makes that value order.
    const std::vector<double> values = {-1e300, -2.5, -1, -0.25, 0, 1e-300, 0.25, 1, 2.5, 1e300};
    std::vector<std::vector<std::uint8_t>> enc;
    for (double v : values) {
        std::vector<std::uint8_t> b(8);
        PxEncodeDouble(b.data(), v);
        enc.push_back(b);
    }
    for (std::size_t i = 1; i < enc.size(); ++i) EXPECT_LT(enc[i - 1], enc[i]) << values[i];
    // The shorts stop at -32767 because -32768 is the blank pattern refused above. Each encoded
    // value must also decode back to itself.
    const std::vector<std::int64_t> ints = {-32767, -256, -1, 0, 1, 255, 32767};
    std::vector<std::vector<std::uint8_t>> ienc;
    for (auto v : ints) {
        std::vector<std::uint8_t> b(2);
        PxEncodeInt(b.data(), 2, v);
        ienc.push_back(b);
        EXPECT_EQ(PxDecodeInt(b.data(), 2), v);
    }
    for (std::size_t i = 1; i < ienc.size(); ++i) EXPECT_LT(ienc[i - 1], ienc[i]);
}

TEST(PxCodePage, ConvertsBothWaysAndRefusesWhatItCannotHold)
{
    const struct {
        int cp;
        const char* utf8;
        const char* bytes;
    } cases[] = {
        {1251, "Привет", "cff0e8e2e5f2"},
        {1251, "000100000001", "303030313030303030303031"},
        {1251, "id Жк", "696420c6ea"},
        {866, "Привет", "8fe0a8a2a5e2"},
        {1252, "café", "636166e9"},
        {437, "ÄÖ", "8e99"},
        // HP Roman-8, by the published table
        {1051, "ÀÂÈ", "a1a2a3"},
        {1051, "àÅØÄ", "c8d0d2d8"},
        {1051, "âéüß", "c0c5cfde"},
        {1051, "ŠšŸÿ£₤■—", "ebeceeefbbaffcf6"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cp);
        const PxCodePage cp(c.cp);
        // Each case converts UTF-8 into the code page, checks the stored bytes, and converts back
        // to the same UTF-8.
        const std::string stored = cp.FromUtf8(c.utf8, "x");
        EXPECT_EQ(Hex(reinterpret_cast<const std::uint8_t*>(stored.data()), static_cast<int>(stored.size())), c.bytes);
        EXPECT_EQ(cp.ToUtf8(stored), c.utf8);
    }
    // These cases cover a character 1251 cannot hold, both alone and after valid text, input that
    // ends partway through a UTF-8 sequence, a Cyrillic letter in 1252, and "€" in 1051.
    EXPECT_THROW(PxCodePage(1251).FromUtf8("\xe4\xb8\xad", "x"), EPxError);
    EXPECT_THROW(PxCodePage(1251).FromUtf8("abc\xe4\xb8\xad", "x"), EPxError);
    EXPECT_THROW(PxCodePage(1251).FromUtf8("ab\xd0", "x"), EPxError);
    EXPECT_THROW(PxCodePage(1252).FromUtf8("Ж", "x"), EPxError);
    EXPECT_THROW(PxCodePage(1051).FromUtf8("€", "x"), EPxError);
    // A code page number the class does not support is refused when the object is constructed.
    EXPECT_THROW(PxCodePage(4242), EPxError);
}

// Byte 0 is left out of the string. Every other byte must become UTF-8 text that converts back to
// exactly the same byte, so each listed code page maps bytes 1 to 255 one-to-one.
TEST(PxCodePage, EveryByteSurvivesARoundTrip)
{
    for (int number : {1251, 1252, 866, 437, 850, 1051}) {
        SCOPED_TRACE(number);
        const PxCodePage cp(number);
        std::string all;
        for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
        EXPECT_EQ(cp.FromUtf8(cp.ToUtf8(all), "x"), all);
    }
}

TEST(PxHeader, ParsesHeadersWrittenByHand)
{
    using test::HandField;
    // The field sizes 4 + 10 + 8 add up to the record size of 22 that each parsed header must
    // report.
    const std::vector<HandField> fields = {{0x04, 4, "ID"}, {0x01, 10, "NAME"}, {0x06, 8, "VAL"}};
    const struct {
        const char* what;
        std::uint8_t version;
        int codePage;
    } cases[] = {
        {"3.5: descriptors at 0x58, no code page", 0x04, 0},
        {"4.0: descriptors at 0x78", 0x09, 866},
        {"5.0", 0x0B, 1252},
        {"7.0: long table name", 0x0C, 1251},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto file = test::HandDataFile(c.version, 0, 1, 2, c.codePage, fields, {}, "ancyrr");
        // Pads the hand-built file to 0x800 bytes before it is parsed.
        file.resize(0x800);
        const PxHeader h = PxParseHeader(file, "HAND.DB");
        EXPECT_EQ(h.version, c.version);
        EXPECT_EQ(h.recordSize, 22);
        EXPECT_EQ(h.keyFields, 1);
        EXPECT_EQ(h.BlockSize(), 2048);
        // Among the versions tried, only the 3.5 header (0x04) is below 5, so it is the only one
        // expected not to be extended.
        EXPECT_EQ(h.extended, c.version >= 5);
        EXPECT_EQ(h.codePage, c.codePage);
        ASSERT_EQ(h.fields.size(), 3u);
        EXPECT_EQ(h.fields[1].name, "NAME");
        EXPECT_EQ(h.fields[1].size, 10);
        // The table name checked here is the name passed to PxParseHeader.
        EXPECT_EQ(h.tableName, "HAND.DB");
        EXPECT_EQ(h.sortOrderId, "ancyrr");
        EXPECT_EQ(h.encryption, 0u);
    }
}

// Each case changes one byte at the given offset of an otherwise valid 7.0 header, and every
// change must make parsing throw. A 40-byte file of zeros must be refused too.
TEST(PxHeader, RefusesWhatIsNotAParadoxHeader)
{
    using test::HandField;
    const std::vector<HandField> fields = {{0x04, 4, "ID"}};
    const struct {
        const char* what;
        std::size_t offset;
        std::uint8_t value;
    } cases[] = {
        {"unknown field type", 0x78, 0x33},
        {"record size that does not add up", 0x00, 9},
        {"block size zero", 0x05, 0},
        {"unknown file type", 0x04, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto file = test::HandDataFile(0x0C, 0, 1, 2, 1251, fields, {});
        file[c.offset] = c.value;
        EXPECT_THROW(PxParseHeader(file, "BAD.DB"), EPxError);
    }
    EXPECT_THROW(PxParseHeader(std::vector<std::uint8_t>(40, 0), "SHORT.DB"), EPxError);
}

// Builds a 7.0 header from a spec and reads it back; the record size of 32 is the field sizes 12 +
// 20.
TEST(PxHeader, BuildsHeadersItCanReadBack)
{
    PxNewDataHeader s;
    s.fileType = 0;
    s.version = kPxVersion70;
    s.blockSize = 4096;
    s.codePage = 1251;
    s.sortOrder = 0x8F;
    s.sortOrderId = "ancyrr";
    s.tableName = "T.DB";
    s.fields = {{0x01, 12, "ID"}, {0x0D, 20, "DATA"}};
    s.keyFields = 1;
    const PxHeader h = PxBuildDataHeader(s);
    EXPECT_EQ(h.raw.size(), 0x800u);
    EXPECT_EQ(h.recordSize, 32);
    EXPECT_EQ(h.BlockSize(), 4096);
    EXPECT_EQ(h.codePage, 1251);
    // The first descriptor, type 0x01 with size 12, is read back at 0x58 as one 16-bit value.
    EXPECT_EQ(PxGetU16(h.raw.data() + 0x58), 0x010C);
    EXPECT_EQ(PxGetU32(h.raw.data() + 0x25), 0xFF00FF00u);
    EXPECT_EQ(PxGetU16(h.raw.data() + 0x64), 3) << "numFields + 1";
    EXPECT_EQ(h.fields[1].name, "DATA");
    EXPECT_EQ(h.sortOrderId, "ancyrr");
    // The two fields are numbered from 1, in the order they were given.
    EXPECT_EQ(h.fieldNumbers, (std::vector<std::uint16_t>{1, 2}));
}

} // namespace
} // namespace bde

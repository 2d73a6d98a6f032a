// Damage made by hand inside the sector blob file of a Paradox pair, for the
// tests of what a change run says about it: the bytes of a file, the block
// of a .MB file that holds a given blob, and the error a read of a sector's
// blob raises.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "UdbProject/Udbs.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Variant.h"
#include "tests/support/TestHelpers.h"

namespace velmotest {

// The line that names a sector which cannot be loaded, as the run writes it.
inline std::string SectorLoadPlaceText(const std::string& sector, const char* layerName, const std::string& layer)
{
    return "Ошибка загрузки сектора " + sector + " слоя " + layerName + " (ID: " + layer + ")";
}

// The bytes of a file.
inline std::string FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFileBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

inline std::uint32_t U16At(const std::string& b, std::size_t at)
{
    return static_cast<std::uint8_t>(b[at]) | static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 1])) << 8;
}

inline std::uint32_t U32At(const std::string& b, std::size_t at) { return U16At(b, at) | U16At(b, at + 2) << 16; }

// Walks the blocks of a .MB file by hand (a 4 KiB header, then blocks of 4 KiB
// units with a head of type and unit count) and gives the place of the block
// that holds blob: a block of its own (type 2: length at 3, bytes at 9) or a
// block of small blobs (type 3: 5-byte slots from 12, each a start chunk, a
// chunk count, a modification number and the length in the last chunk).
inline std::size_t BlockHolding(const std::string& mb, const rtl::ByteArray& blob)
{
    const std::string wanted(blob.begin(), blob.end());
    for (std::size_t at = 4096; at + 3 <= mb.size();) {
        const unsigned type = static_cast<std::uint8_t>(mb[at]);
        const std::uint32_t units = U16At(mb, at + 1);
        if (units == 0) break;
        if (type == 2 && U32At(mb, at + 3) == wanted.size() && mb.compare(at + 9, wanted.size(), wanted) == 0)
            return at;
        if (type == 3)
            for (std::size_t slot = 0; slot < 64; ++slot) {
                const std::size_t e = at + 12 + 5 * slot;
                const unsigned start = static_cast<std::uint8_t>(mb[e]);
                if (start != 0 && mb.compare(at + 16 * start, wanted.size(), wanted) == 0) return at;
            }
        at += 4096 * static_cast<std::size_t>(units);
    }
    return std::string::npos;
}

// The error a read of the sector's blob raises, as the modes read it.
inline std::string BlobReadError(IUdb& spatial, const std::string& sector)
{
    return testing_support::RaisedMessage<rtl::Exception>([&] {
        const auto cursor = PrepareSelect(spatial, "VELMO_SECTORS", {"OBJECTS"}, {UdbStrParam("ID")}, true)
                                ->Execute({rtl::Variant(sector)});
        cursor->AsBlob(rtl::Variant(0));
    });
}

} // namespace velmotest

// The names of the journal files of a folder (see PxFileNames.h).
#include "platform/bde/PxFileNames.h"

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/NumText.h"

namespace bde::pxnames {

namespace {

// "PXSUPER-" and 16 hexadecimal digits followed by `ext`.
bool IsSuperWith(std::string_view name, std::string_view ext) noexcept
{
    // The view gives the prefix's length, which both the exact-length test and the start of the
    // digit run depend on.
    const std::string_view prefix = kSuperPrefix;
    // The length test comes first so that the substring below always covers exactly the digit
    // positions; a ".JNL" name, for example, must be 8 + 16 + 4 = 28 characters long.
    if (name.size() != prefix.size() + kSuperHexDigits + ext.size()) return false;
    if (!name.starts_with(prefix) || !name.ends_with(ext)) return false;
    // Only '0'-'9' and uppercase 'A'-'F' pass, so the same number written with lowercase digits is
    // not recognised.
    for (char c : name.substr(prefix.size(), kSuperHexDigits))
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

std::string SuperBase(std::uint64_t number)
{
    // The width passed is kSuperHexDigits, the digit count that IsSuperWith expects between the
    // prefix and the extension.
    return kSuperPrefix + rtl::IntToHex(number, static_cast<int>(kSuperHexDigits));
}

} // namespace

// Exact, case-sensitive comparison against either of the two aside names.
bool IsJournalAside(std::string_view name) noexcept { return name == kJournalAside[0] || name == kJournalAside[1]; }

std::string SuperName(std::uint64_t number) { return SuperBase(number) + ".JNL"; }
std::string SuperNewName(std::uint64_t number) { return SuperBase(number) + ".TMP"; }
// The spare is the ".TMP" name of number 0, so IsNewSuperName accepts it like any other new
// super-journal.
std::string SpareName() { return SuperNewName(0); }

std::string CommittedName(const std::string& superPath)
{
    RTL_ASSERT(superPath.ends_with(".JNL"), "A super-journal's name ends in .JNL");
    // Only the last four characters change, so a full path keeps its folder part.
    return superPath.substr(0, superPath.size() - 4) + ".CMT";
}

std::string PendingName(const std::string& committedPath)
{
    RTL_ASSERT(committedPath.ends_with(".CMT"), "A committed super-journal's name ends in .CMT");
    // This is the inverse of CommittedName: the ".CMT" tail goes back to ".JNL".
    return committedPath.substr(0, committedPath.size() - 4) + ".JNL";
}

bool IsSuperName(std::string_view name) noexcept { return IsSuperWith(name, ".JNL"); }
bool IsCommittedSuperName(std::string_view name) noexcept { return IsSuperWith(name, ".CMT"); }
bool IsNewSuperName(std::string_view name) noexcept { return IsSuperWith(name, ".TMP"); }

} // namespace bde::pxnames

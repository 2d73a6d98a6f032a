// The names of the files a folder's units of work keep beside its tables:
// the undo journal, the names a journal is written under before it counts
// and put aside under after its group committed, and the super-journal of a
// transaction over several folders under each of its names. Every part of
// the engine and of its recovery takes them from here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace bde::pxnames {

// The journal of a unit of work; it counts its records.
inline constexpr const char* kJournal = "PXUNDO.JNL";
// A journal is written whole under one of these and renamed to kJournal;
// a journal whose group committed is put aside under the one it came from,
// and written over in place by a later unit once that rename is durable.
// A file under either counts nothing: recovery drops it.
inline constexpr const char* kJournalAside[2] = {"PXUNDO.TMP", "PXUNDO.TM2"};
bool IsJournalAside(std::string_view name) noexcept;

// Super-journals: "PXSUPER-" and 16 hexadecimal digits, then ".TMP" while it
// is written, ".JNL" once journals may name it (pending), ".CMT" once its
// transaction committed.
inline constexpr const char* kSuperPrefix = "PXSUPER-";
inline constexpr std::size_t kSuperHexDigits = 16;
// The pending name (".JNL") and the name it is written under (".TMP").
std::string SuperName(std::uint64_t number);
std::string SuperNewName(std::uint64_t number);
// The committed name of a pending super-journal's path, and back.
std::string CommittedName(const std::string& superPath);
std::string PendingName(const std::string& committedPath);
// A committed super-journal no journal names any more is renamed to this,
// to be written over by the next transaction (all digits 0; a .TMP).
std::string SpareName();
bool IsSuperName(std::string_view name) noexcept;          // ".JNL"
bool IsCommittedSuperName(std::string_view name) noexcept; // ".CMT"
bool IsNewSuperName(std::string_view name) noexcept;       // ".TMP", the spare too

} // namespace bde::pxnames

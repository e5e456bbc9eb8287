// Pages a database file's cache held when the file was closed, kept for
// the next open of the same file in this process.
//
// Every open of a database reads its pages from the file again; a catalogue
// that stores one record per page makes that tens of megabytes for each
// open, count and close. When a handle that was the file's only writer
// closes (TORVDiskPageManager decides that), its clean cached pages are
// kept here with a record of the file as it was at the close:
//   - its identity (device and inode) and size;
//   - its modification and change times;
//   - its database and crypto headers as stored. Every commit moves the
//     header's State on, and a rollback from the journal puts back the
//     committed state the pages were read from;
//   - the password the pages were deciphered with.
// The next open takes the pages over only when all of these still match,
// read under the header lock. Any write to the file since (a commit of
// another handle or process, a copy over it, a change by another program)
// changes the change time, and every commit the header too.
//
// File systems stamp times at a coarse clock, so a write in the same clock
// tick as the file's last change before the close would leave the times as
// they were. Pages are therefore kept only when the file's last change is
// at least ORVKeptPagesSettleNs older than the close (see IsSettled).
//
// Memory: ORVKeptPagesBudget pages in all; the file kept longest ago goes
// first, and a file's least recently used pages before its others.
// Ownership: the kept lists own their pages until a manager takes them.
// Threads: any thread (one mutex).
// Failure: nothing raises; what cannot be proven unchanged is dropped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/core/ORVSecurity.h"

class TORVSortedPageList;

struct TORVFileIdentity {
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  std::int64_t Size = 0;
  std::int64_t ModifiedNs = 0;  // since the epoch
  std::int64_t ChangedNs = 0;
  bool operator==(const TORVFileIdentity&) const = default;
};

// The identity of the open file `fd`; false when fstat fails.
bool ORVIdentifyFile(int fd, TORVFileIdentity& identity);

// A file whose last change is this much older than the present cannot be
// changed again without its times moving on (clock ticks are shorter).
constexpr std::int64_t ORVKeptPagesSettleNs = 20'000'000;
// Whether `identity`'s last change is ORVKeptPagesSettleNs in the past.
bool IsSettled(const TORVFileIdentity& identity);

// What a kept cache must match to be taken over.
struct TORVKeptFileState {
  TORVFileIdentity Identity;
  std::vector<std::uint8_t> Headers;  // the database and crypto headers, encoded
  TORVPassword Password;
  bool operator==(const TORVKeptFileState& other) const {
    return Identity == other.Identity && Headers == other.Headers && Password.Password == other.Password.Password &&
           Password.CryptoAlgorithm == other.Password.CryptoAlgorithm;
  }
};

// The most pages kept for all files together (64 MiB of 4 KiB pages).
constexpr std::int32_t ORVKeptPagesBudget = 16384;

// Keeps the pages of `pages` (taken out of it; it is left empty) for the
// file of `state`, replacing what was kept for the same file or name.
void ORVKeepPages(const std::string& fileName, const TORVKeptFileState& state, TORVSortedPageList& pages);
// Moves the pages kept for `state`'s file into `pages` (empty) when the
// file's state matches the kept one, and answers whether it did. Pages
// kept for the file in another state are freed.
bool ORVTakeKeptPages(const TORVKeptFileState& state, TORVSortedPageList& pages);
// Frees the pages kept for the file (a file made anew under the identity).
void ORVForgetKeptPages(std::uint64_t device, std::uint64_t inode);
// Frees every kept page.
void ORVForgetAllKeptPages();
// The pages kept in all.
std::int32_t ORVKeptPageCount();

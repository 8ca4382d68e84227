#include "directory_stream.h"

#include <windows.h>

#include <cerrno>
#include <new>
#include <string>

#include "listed_kind.h"
#include "wide_path.h"
#include "win32_error.h"

namespace pelorin {

struct DirectoryStream::Listing {
  UniqueFd directory;
  HANDLE find = INVALID_HANDLE_VALUE;
  WIN32_FIND_DATAW found{};
  bool pending = false;  // `found` holds an entry not yet handed out
  std::string name;      // the last entry's name, as handed out
};

void DirectoryStream::ListingCloser::operator()(Listing* listing) const noexcept {
  if (listing->find != INVALID_HANDLE_VALUE) ::FindClose(listing->find);
  delete listing;
}

// Every name, whatever its attributes: Win32 hides nothing from "*.*".
DirectoryStream::DirectoryStream(UniqueFd directory) noexcept {
  if (!directory) {
    error_ = EBADF;
    return;
  }
  std::unique_ptr<Listing> listing(new (std::nothrow) Listing);
  std::wstring pattern;
  try {
    pattern = JoinPath(directory.Get()->path, L"*.*");
  } catch (const std::bad_alloc&) {
    listing.reset();
  }
  if (!listing) {
    error_ = ENOMEM;
    return;
  }
  listing->find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &listing->found, FindExSearchNameMatch, nullptr,
                                     FIND_FIRST_EX_LARGE_FETCH);
  if (listing->find == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    // A drive's root has no "." or "..": an empty one matches nothing.
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_NO_MORE_FILES) {
      error_ = ErrnoFromWin32(error);
      return;
    }
  } else {
    listing->pending = true;
  }
  listing->directory = std::move(directory);
  listing_.reset(listing.release());
}

Descriptor DirectoryStream::Fd() const noexcept { return listing_ ? listing_->directory.Get() : kNoDescriptor; }

namespace {

bool IsDotOrDotDot(const wchar_t* name) noexcept {
  return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

}  // namespace

// A directory that is a reparse point of any kind (a junction, a directory
// symbolic link, a mounted volume) leads elsewhere: into itself, into
// folders listed elsewhere, or onto another drive; it is never entered, as
// the Linux build enters neither a link nor another mount. A file whose
// reparse point names another file (a symbolic link, a WSL link) is
// skipped as the Linux build skips a link; other reparse points on files
// (deduplicated, compressed, placeholders of cloud files) hold the file's
// own data and are read.
EntryKind KindOfListed(DWORD attributes, DWORD reparseTag) noexcept {
  const bool reparse = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return reparse ? EntryKind::kOther : EntryKind::kDirectory;
  if (reparse && IsReparseTagNameSurrogate(reparseTag)) return EntryKind::kOther;
  constexpr DWORD kVolumeLabel = 0x08;
  return (attributes & kVolumeLabel) != 0 ? EntryKind::kOther : EntryKind::kFile;
}

bool DirectoryStream::Next(DirectoryEntry& entry) noexcept {
  if (!listing_) return false;
  Listing& listing = *listing_;
  for (;;) {
    if (!listing.pending) {
      if (listing.find == INVALID_HANDLE_VALUE) return false;
      if (!::FindNextFileW(listing.find, &listing.found)) {
        const DWORD error = ::GetLastError();
        error_ = error == ERROR_NO_MORE_FILES ? 0 : ErrnoFromWin32(error);
        ::FindClose(listing.find);
        listing.find = INVALID_HANDLE_VALUE;
        return false;
      }
    }
    listing.pending = false;
    if (IsDotOrDotDot(listing.found.cFileName)) continue;
    try {
      listing.name = NarrowName(listing.found.cFileName);
    } catch (const std::bad_alloc&) {
      error_ = ENOMEM;
      return false;
    }
    entry.name = listing.name;
    // The tag is there only for a reparse point.
    entry.kind = KindOfListed(listing.found.dwFileAttributes, listing.found.dwReserved0);
    return true;
  }
}

UniqueFd OpenDirectoryAt(Descriptor parentFd, const char* name) noexcept {
  if (parentFd == kNoDescriptor) {
    errno = EBADF;
    return {};
  }
  try {
    const std::wstring& parent = parentFd->path;
    const std::string_view narrow(name);
    if (narrow == ".") return OpenForScan(parent, true);
    if (narrow == "..") {
      // The path it was reached by, one name shorter. A root, and only a
      // root, ends in a backslash: it has no parent.
      const std::size_t slash = parent.rfind(L'\\');
      if (parent.empty() || parent.back() == L'\\' || slash == std::wstring::npos) {
        errno = ENOENT;
        return {};
      }
      std::wstring up = parent.substr(0, slash);
      if (up.back() == L':') up.push_back(L'\\');  // a drive's root
      return OpenForScan(up, true);
    }
    const std::optional<std::wstring> wide = WideName(narrow);
    if (!wide) {
      errno = ENOENT;
      return {};
    }
    return OpenForScan(JoinPath(parent, *wide), true);
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return {};
  }
}

}  // namespace pelorin

// The drive picker's entry texts, the same for every toolkit and system.
#include "drive_entry.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "path_separator.h"

namespace pelorin {
namespace {

std::string AsciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

Drive MakeDrive(char letter, DriveKind kind, std::string mountPoint, std::string label, std::string source = {}) {
  Drive drive;
  drive.letter = letter;
  drive.kind = kind;
  drive.mount.mountPoint = std::move(mountPoint);
  drive.mount.source = std::move(source);
  drive.label = std::move(label);
  return drive;
}

TEST(DriveEntry, LetterInLowerCaseThenLabelPlaceOrShare) {
  const struct {
    Drive drive;
    const char* text;
  } cases[] = {
      {MakeDrive('C', DriveKind::kFixed, "/", "Sistema"), "c: [sistema]"},
      // A place is shown as it is: lower-cased it may name another one.
      {MakeDrive('C', DriveKind::kFixed, "/Media/Disco", ""), "c: [/Media/Disco]"},
      {MakeDrive('E', DriveKind::kNetwork, "/mnt/e", "", "Server:/Export"), "e: Server:/Export"},
      // Windows: a root that is the letter's own says nothing more.
      {MakeDrive('C', DriveKind::kFixed, "C:\\", ""), "c: []"},
      {MakeDrive('D', DriveKind::kCdRom, "D:\\", "DADOS"), "d: [dados]"},
      // A backslash stands for itself where it joins names, as pelorin-scan
      // shows it.
      {MakeDrive('N', DriveKind::kNetwork, "N:\\", "", "\\\\Server\\Share"),
       kPathSeparator == '\\' ? "n: \\\\Server\\Share" : "n: \\\\\\\\Server\\\\Share"},
      // Odd names, escaped as pelorin-scan escapes them: one line, nothing raw.
      {MakeDrive('F', DriveKind::kFixed, "/mnt/a\nb\tc", ""), "f: [/mnt/a\\nb\\tc]"},
      {MakeDrive('G', DriveKind::kRemovable, "/media/\xff\xc3(", ""), "g: [/media/\\xFF\\xC3(]"},
      {MakeDrive('H', DriveKind::kFixed, "/mnt/h", "Fotos\x01"), "h: [fotos\\x01]"},
      // A share whose path cannot be had shows its label.
      {MakeDrive('M', DriveKind::kNetwork, "M:\\", "Arquivo"), "m: [arquivo]"},
  };
  for (const auto& c : cases) EXPECT_EQ(DriveEntryText(c.drive, AsciiLower), c.text);
}

}  // namespace
}  // namespace pelorin

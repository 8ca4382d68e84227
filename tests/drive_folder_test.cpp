// Which folder a drive picked stands for, and which drive a folder typed
// names, as a window tells them on its own thread: from the table alone.
#include "drive_folder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pelorin {
namespace {

Drive MakeDrive(char letter, std::string mountPoint) {
  Drive drive;
  drive.letter = letter;
  drive.mount.mountPoint = std::move(mountPoint);
  return drive;
}

TEST(DriveFolder, IsWhereTheDriveIsMounted) {
  EXPECT_EQ(DriveFolder(MakeDrive('D', "/media/ana/Fotos")), "/media/ana/Fotos");
  EXPECT_EQ(DriveFolder(MakeDrive('C', "C:\\")), "C:\\");
}

TEST(DriveNamedBy, TellsTheDriveAFolderNamesAsItIsWritten) {
  const std::vector<Drive> drives = {MakeDrive('C', "/"), MakeDrive('D', "/media/ana/Fotos"),
                                     MakeDrive('E', "/media/ana/Fotos 2"), MakeDrive('F', "E:\\")};
  const struct {
    const char* folder;
    char letter;
  } cases[] = {
      {"/", 'C'},
      {"/media/ana/Fotos", 'D'},
      {"/media/ana/Fotos/", 'D'},  // a separator at the end changes nothing
      {"/media/ana/Fotos//", 'D'},
      {"/media/ana/Fotos 2", 'E'},
      {"E:\\", 'F'},
      {"E:", 0},                     // the current folder on E:, not its root
      {"/media/ana/Fotos/2024", 0},  // inside a drive is not the drive
      {"/media/ana", 0},
      {"/media/ana/fotos", 0},  // a path's case is its own
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(DriveNamedBy(drives, c.folder), c.letter) << c.folder;
  EXPECT_EQ(DriveNamedBy({}, "/"), 0);
}

}  // namespace
}  // namespace pelorin

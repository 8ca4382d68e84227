#include "device_kind.h"

#include <windows.h>
#include <winioctl.h>

#include <array>
#include <new>
#include <string>

namespace pelorin {

namespace {

// The volume that holds `path`, as a device that can be asked about its
// storage: "\\?\Volume{...}" (without the final backslash).
std::wstring VolumeDeviceOf(const std::wstring& path, std::wstring& mountPoint) {
  std::array<wchar_t, MAX_PATH + 1> volumePath{};
  if (!::GetVolumePathNameW(path.c_str(), volumePath.data(), static_cast<DWORD>(volumePath.size()))) return {};
  mountPoint = volumePath.data();
  std::array<wchar_t, 64> volumeName{};
  if (!::GetVolumeNameForVolumeMountPointW(volumePath.data(), volumeName.data(),
                                           static_cast<DWORD>(volumeName.size()))) {
    return {};
  }
  std::wstring device = volumeName.data();
  if (!device.empty() && device.back() == L'\\') device.pop_back();
  return device;
}

}  // namespace

DeviceKind DeviceKindOf(Descriptor fd) {
  if (fd == kNoDescriptor) return DeviceKind::kUnknown;
  std::wstring mountPoint;
  const std::wstring device = VolumeDeviceOf(fd->path, mountPoint);
  if (!mountPoint.empty() && ::GetDriveTypeW(mountPoint.c_str()) == DRIVE_REMOTE) return DeviceKind::kNetwork;
  if (device.empty()) return DeviceKind::kUnknown;
  // No access asked for: a property query needs none, and no administrator.
  HANDLE volume =
      ::CreateFileW(device.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (volume == INVALID_HANDLE_VALUE) return DeviceKind::kUnknown;
  STORAGE_PROPERTY_QUERY query{};
  query.PropertyId = StorageDeviceSeekPenaltyProperty;
  query.QueryType = PropertyStandardQuery;
  DEVICE_SEEK_PENALTY_DESCRIPTOR penalty{};
  DWORD returned = 0;
  const bool answered = ::DeviceIoControl(volume, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, &penalty,
                                          sizeof penalty, &returned, nullptr) != 0 &&
                        returned >= sizeof penalty;
  ::CloseHandle(volume);
  if (!answered) return DeviceKind::kUnknown;
  return penalty.IncursSeekPenalty ? DeviceKind::kRotational : DeviceKind::kSolidState;
}

// Nothing takes the hint here: reads ask for what they need.
bool ReadHintsHelp(Descriptor /*fd*/) noexcept { return false; }

bool KeepsFilesInMemory(Descriptor /*fd*/) noexcept { return false; }

bool ReadsPastCacheReachDevice(Descriptor fd) noexcept {
  if (fd == kNoDescriptor) return false;
  // Wine opens the host's file and reads it through the host's cache,
  // whatever flag the open was given; its ntdll says it is Wine.
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr || ::GetProcAddress(ntdll, "wine_get_version") != nullptr) return false;
  // A share's server reads its own disks through its own cache.
  try {
    std::wstring mountPoint;
    VolumeDeviceOf(fd->path, mountPoint);
    return mountPoint.empty() || ::GetDriveTypeW(mountPoint.c_str()) != DRIVE_REMOTE;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// Only storage known to have no seek penalty: a disk that cannot be told,
// or a share whose server's disks cannot be, may be a spinning one.
bool ReadsInParallel(DeviceKind kind) noexcept { return kind == DeviceKind::kSolidState; }

}  // namespace pelorin

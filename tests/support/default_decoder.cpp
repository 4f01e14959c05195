/*
 * Places a decoder executable at a fixed path for a test and takes it away again. A named mutex
 * keeps test processes from using the path at the same time, and nothing is installed unless the
 * lock is held. The destructor undoes only the steps recorded as done.
 */
#include "default_decoder.h"

const char kDefaultDecoderPath[] = "C:\\Program Files\\Telos Systems\\Audioactive MP3 Decoder\\aa_mp3dec.exe";

namespace {
const char kLockName[] = "OrvalleTests.DefaultDecoderPath";
// Far longer than any test holds the path; only a stuck test reaches it.
constexpr DWORD kLockWaitMs = 60000;

const char kCompanyFolder[] = "C:\\Program Files\\Telos Systems";
const char kProductFolder[] = "C:\\Program Files\\Telos Systems\\Audioactive MP3 Decoder";
}  // namespace

DefaultDecoderPathLock::DefaultDecoderPathLock()
{
    mutex_ = CreateMutexA(nullptr, FALSE, kLockName);
    if (!mutex_)
        return;
    const DWORD wait = WaitForSingleObject(mutex_, kLockWaitMs);
    // A test that died holding the lock leaves it abandoned, which hands it on.
    held_ = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
}

DefaultDecoderPathLock::~DefaultDecoderPathLock()
{
    if (held_)
        ReleaseMutex(mutex_);
    if (mutex_)
        CloseHandle(mutex_);
}

DefaultDecoderInstall::DefaultDecoderInstall(const std::string& source)
{
    if (!lock_.Held())
        return;
    // The call fails for a folder that already exists, so only folders made here are recorded for
    // removal.
    if (CreateDirectoryA(kCompanyFolder, nullptr))
        createdFolders_[0] = kCompanyFolder;
    if (CreateDirectoryA(kProductFolder, nullptr))
        createdFolders_[1] = kProductFolder;
    installed_ = CopyFileA(source.c_str(), kDefaultDecoderPath, FALSE) != 0;
}

DefaultDecoderInstall::~DefaultDecoderInstall()
{
    if (installed_) {
        // A read-only attribute copied from the source would make the delete fail.
        SetFileAttributesA(kDefaultDecoderPath, FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(kDefaultDecoderPath);
    }
    // Inner folder first, since only an empty folder can be removed.
    for (int i = 1; i >= 0; --i)
        if (!createdFolders_[i].empty())
            RemoveDirectoryA(createdFolders_[i].c_str());
}

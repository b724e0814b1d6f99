/*
 * Fills libmspack's mspack_system table with functions that read input files through plain
 * descriptors and route the one output to the owner's atomic writer, or only count it. Every
 * handle points back to its TMsPackSystem, where the write budget and the errno values of failed
 * reads and writes are kept for the caller. SetOutput or CountOutput must be called before an
 * extraction, because MsOpen refuses to open an output that has nowhere to go. A counter across
 * every instance tracks the blocks libmspack has allocated but not yet freed.
 */
#include "webupdate/MsPackSystem.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

struct THandle {
    TMsPackSystem *Owner = nullptr;
    int Fd = -1;          // input file; -1 for the output
};

// This cast is valid only because Sys is the first member of TMsPackSystem.
TMsPackSystem *Owner(mspack_system *self) { return reinterpret_cast<TMsPackSystem *>(self); }

mspack_file *MsOpen(mspack_system *self, const char *filename, int mode)
{
    auto *h = new THandle;
    h->Owner = Owner(self);
    if (mode == MSPACK_SYS_OPEN_READ) {
        h->Fd = open(filename, O_RDONLY | O_CLOEXEC);
        if (h->Fd < 0) {
            delete h;
            return nullptr;
        }
    } else if (mode != MSPACK_SYS_OPEN_WRITE ||
               (!h->Owner->Counting && (!h->Owner->Output || !h->Owner->Output->IsOpen()))) {
        // Only the prepared output may be written; nothing is appended or
        // updated in place.
        delete h;
        return nullptr;
    }
    return reinterpret_cast<mspack_file *>(h);
}

void MsClose(mspack_file *file)
{
    auto *h = reinterpret_cast<THandle *>(file);
    if (h->Fd >= 0)
        close(h->Fd);
    delete h;
}

int MsRead(mspack_file *file, void *buffer, int bytes)
{
    auto *h = reinterpret_cast<THandle *>(file);
    if (h->Fd < 0 || bytes < 0)
        return -1;
    while (true) {
        const ssize_t n = read(h->Fd, buffer, size_t(bytes));
        // A read interrupted by a signal is retried. Other failures keep their errno for
        // LzExpand's message.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            h->Owner->ReadError = errno;
        return int(n);
    }
}

int MsWrite(mspack_file *file, void *buffer, int bytes)
{
    auto *h = reinterpret_cast<THandle *>(file);
    TMsPackSystem *o = h->Owner;
    if (h->Fd >= 0 || bytes < 0 || (!o->Output && !o->Counting))
        return -1;
    // The budget is checked before anything is written, so output over it never reaches the
    // writer.
    if (int64_t(bytes) > o->Budget) {
        o->OverBudget = true;
        return -1;
    }
    if (!o->Counting && !o->Output->Write(buffer, size_t(bytes))) {
        // A write that failed without setting errno still counts as an I/O error, so WriteError is
        // never left at 0.
        o->WriteError = errno ? errno : EIO;
        return -1;
    }
    o->Budget -= bytes;
    return bytes;
}

int MsSeek(mspack_file *file, off_t offset, int mode)
{
    auto *h = reinterpret_cast<THandle *>(file);
    if (h->Fd < 0)
        return -1;
    const int whence = mode == MSPACK_SYS_SEEK_START ? SEEK_SET : mode == MSPACK_SYS_SEEK_CUR ? SEEK_CUR : SEEK_END;
    return lseek(h->Fd, offset, whence) < 0 ? -1 : 0;
}

off_t MsTell(mspack_file *file)
{
    auto *h = reinterpret_cast<THandle *>(file);
    return h->Fd < 0 ? -1 : lseek(h->Fd, 0, SEEK_CUR);
}

void MsMessage(mspack_file *, const char *, ...) {}

// Shared by all instances, so LiveBlocks covers every decompressor together.
std::atomic<int64_t> Live{0};

void *MsAlloc(mspack_system *, size_t bytes)
{
    void *block = malloc(bytes);
    if (block)
        ++Live;
    return block;
}

void MsFree(void *ptr)
{
    if (ptr)
        --Live;
    free(ptr);
}

// libmspack passes the source first, the reverse of memmove's order. memmove also allows the two
// ranges to overlap.
void MsCopy(void *src, void *dest, size_t bytes) { memmove(dest, src, bytes); }

} // namespace

TMsPackSystem::TMsPackSystem()
{
    Sys.open = MsOpen;
    Sys.close = MsClose;
    Sys.read = MsRead;
    Sys.write = MsWrite;
    Sys.seek = MsSeek;
    Sys.tell = MsTell;
    Sys.message = MsMessage;
    Sys.alloc = MsAlloc;
    Sys.free = MsFree;
    Sys.copy = MsCopy;
    Sys.null_ptr = nullptr;
}

// Each error and over-budget flag is cleared here, so they describe only the next output.
void TMsPackSystem::SetOutput(fileio::AtomicWriter *writer, int64_t budget)
{
    Output = writer;
    Counting = false;
    Budget = budget;
    OverBudget = false;
    WriteError = 0;
    ReadError = 0;
}

int64_t TMsPackSystem::LiveBlocks() { return Live; }

void TMsPackSystem::CountOutput(int64_t budget)
{
    // SetOutput clears Counting, so Counting has to be set after it.
    SetOutput(nullptr, budget);
    Counting = true;
}

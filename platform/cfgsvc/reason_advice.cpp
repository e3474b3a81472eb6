#include "cfgsvc/reason_advice.h"

#include "cfgsvc/request_blocks.h"

namespace cfgsvc {

namespace {

// The malformed requests share one action: only the calling program can be at fault.
constexpr std::string_view kCallerFault =
    "This points to a fault in the calling program; report it with the command that was run.";

}  // namespace

std::optional<ReasonAdvice> AdviceFor(std::uint16_t code) {
    switch (code) {
        case RC_NOT_CONFIG_FILE:
            return ReasonAdvice{
                "The file is not a configuration file: not an SQLite database, or a database "
                "of another program.",
                "Check the file name; restore the file from a backup or make a new one."};
        case RC_DAMAGED_OR_OLD:
            return ReasonAdvice{
                "The configuration is damaged (failed integrity check, tables or rows not in "
                "the expected form, duplicate link names) or was written in an older format.",
                "Restore the file from a backup; the service never writes a refused file."};
        case RC_IN_USE:
            return ReasonAdvice{
                "Another program holds the configuration open for editing and did not let go "
                "within 3 seconds.",
                "Wait until the other program has finished, then try again."};
        case RC_CANNOT_OPEN:
            return ReasonAdvice{
                "The file cannot be opened: it does not exist, a folder on its path is "
                "missing, it may not be read, or it is a folder; or a file the service keeps "
                "beside it (its journal or its lock file) is a folder, a link or another "
                "user's file, and was refused.",
                "Check the name and the permissions; remove a refused file beside it if you "
                "trust the configuration as it is."};
        case RC_READ_ONLY:
            return ReasonAdvice{
                "The configuration can be read but not written: the file, its folder or the "
                "file system is read-only; a file without any write permission bit is "
                "read-only for every user, root included.",
                "Run as a user who may write the file and its folder (the service writes a "
                "journal beside it), give the file a write permission bit, or make the file "
                "system writable."};
        case RC_NEWER_VERSION:
            return ReasonAdvice{"The configuration was written by a newer format version.",
                                "Use the tools of the release that wrote it."};
        case RC_TOO_MANY_OPEN:
            return ReasonAdvice{
                "64 configurations are already open in this process.",
                "Close configurations that are no longer needed (a program fault if it "
                "happens in these tools)."};
        case RC_IO_ERROR:
            return ReasonAdvice{
                "Reading or writing the file failed: the disk is full or reports an I/O "
                "error.",
                "Free space or check the disk, then run again; a failed save leaves the file "
                "as it was."};
        case RC_OUT_OF_MEMORY:
            return ReasonAdvice{"The service ran out of memory.",
                                "Close other programs and run again."};
        case RC_SAVE_FAILED:
            return ReasonAdvice{
                "Saving failed: the changes were rolled back and the file is as it was before.",
                "Check free space and permissions of the file's folder, then run again."};
        case RC_NOT_DURABLE:
            return ReasonAdvice{
                "The file was replaced with the saved one, but its folder could not be synced: "
                "the change may not survive a power loss.",
                "Check the disk, then run again to be sure that the change is kept."};
        case RC_UNKNOWN_LINK:
            return ReasonAdvice{"An update named a link that the configuration does not hold.",
                                "Check the link name (cfgtool dump lists them)."};
        case RC_NULL_BLOCK:
            return ReasonAdvice{"The request itself was malformed: a null block.", kCallerFault};
        case RC_BAD_BLOCK_LENGTH:
            return ReasonAdvice{"The request itself was malformed: a wrong block length.",
                                kCallerFault};
        case RC_UNKNOWN_FUNCTION:
            return ReasonAdvice{"The request itself was malformed: an unknown function.",
                                kCallerFault};
        case RC_BAD_HANDLE:
            return ReasonAdvice{"The request itself was malformed: a handle that is not open.",
                                kCallerFault};
        case RC_BAD_FIELD:
            return ReasonAdvice{
                "The request itself was malformed: an empty file or link name, a null buffer "
                "or a bad save flag.",
                kCallerFault};
        case RC_INTERNAL:
            return ReasonAdvice{"An unexpected failure inside the service.",
                                "Report it with the command and, if possible, the file."};
        default:
            return std::nullopt;
    }
}

}  // namespace cfgsvc

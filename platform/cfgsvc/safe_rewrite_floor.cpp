// The least that any crash-safe rewrite of a file must do, as the baseline of
// the save benchmarks: copy the file beside itself (copy_file_range), sync the
// copy, rename it over the file and sync the directory. Not a test.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: cfgsvc_safe_rewrite_floor FILE\n");
        return 2;
    }
    const std::string path = argv[1];
    const auto slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string temp = path + ".rewrite";
    auto fail = [&](const char* step) {
        std::fprintf(stderr, "cfgsvc_safe_rewrite_floor: %s: %s\n", step, std::strerror(errno));
        ::unlink(temp.c_str());
        return 1;
    };
    const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return fail("open");
    struct stat st {};
    if (::fstat(in, &st) != 0) return fail("stat");
    const int out =
        ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
    if (out < 0) return fail("create");
    for (;;) {
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, std::size_t{1} << 30, 0);
        if (n == 0) break;
        if (n < 0) return fail("copy");
    }
    if (::fsync(out) != 0) return fail("fsync");
    if (::close(out) != 0) return fail("close");
    ::close(in);
    if (::rename(temp.c_str(), path.c_str()) != 0) return fail("rename");
    const int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d < 0 || ::fsync(d) != 0) return fail("directory fsync");
    ::close(d);
    return 0;
}

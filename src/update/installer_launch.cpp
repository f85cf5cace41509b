// Signature check and detached start of a downloaded installer.
#include "update/installer_launch.h"

#include "common/fd_io.h"

#include <fcntl.h>
#include <signal.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <iterator>

namespace sb::update {

namespace {

// Removes leading and trailing spaces, tabs, CR and LF; an empty or all-blank text gives an empty
// string, e.g. " ab\n" gives "ab".
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Decodes standard base64 that must fill out exactly N bytes.
template <std::size_t N> bool decodeExactly(const std::string& base64, std::array<unsigned char, N>* out) {
    // Trimming lets a key file's trailing line break decode; text that is empty after trimming is
    // refused before libsodium sees it.
    const std::string text = trimmed(base64);
    if (text.empty())
        return false;
    std::size_t length = 0;
    const char* end = nullptr;
    // Decoding more than N bytes fails here; the return then refuses fewer than N bytes and any
    // characters left unparsed after end.
    if (sodium_base642bin(out->data(), out->size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return false;
    return length == N && end == text.data() + text.size();
}

bool readWhole(const std::filesystem::path& file, std::string* bytes) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return false;
    // Reads the whole file into memory; only bad() counts as a read error, since reaching end of
    // file sets the other stream flags.
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Sends errno's raw int to the parent through the pipe; the write's result is ignored because the
// process exits right after.
void reportErrno(int fd) {
    const int error = errno;
    [[maybe_unused]] const ssize_t ignored = ::write(fd, &error, sizeof error);
}

} // namespace

bool verifyInstaller(const std::filesystem::path& file, const std::string& signatureBase64,
                     const std::string& publicKeyBase64) {
    // sodium_init returns a negative value only on failure; 1 means it was already initialised.
    if (sodium_init() < 0)
        return false;
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    // Either string being malformed or of the wrong size gives false before the file is read.
    if (!decodeExactly(publicKeyBase64, &key) || !decodeExactly(signatureBase64, &signature))
        return false;
    std::string bytes;
    if (!readWhole(file, &bytes))
        return false;
    return crypto_sign_verify_detached(signature.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                                       bytes.size(), key.data()) == 0;
}

LaunchResult launchVerifiedInstaller(const std::filesystem::path& file, const std::string& signatureBase64,
                                     const std::string& publicKeyBase64) {
    // A file that fails the check is unlinked, so no later call can start it.
    if (!verifyInstaller(file, signatureBase64, publicKeyBase64)) {
        ::unlink(file.c_str());
        return LaunchResult::NotVerified;
    }
    // S_IRWXU sets mode 0700: read, write and execute for the owner only.
    if (::chmod(file.c_str(), S_IRWXU) != 0)
        return LaunchResult::StartFailed;
    return startDetached(file.string()) ? LaunchResult::Started : LaunchResult::StartFailed;
}

bool startDetached(const std::string& program, const std::vector<std::string>& arguments) {
    // Everything the children use is prepared before fork(): after it only async-signal-safe calls are allowed.
    std::vector<std::string> strings{program};
    strings.insert(strings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& s : strings)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    sigset_t noSignals;
    sigemptyset(&noSignals);

    // The exec error, if any, comes back through this pipe; a successful exec closes it unwritten.
    int pipeFds[2];
    // O_CLOEXEC means a successful execv closes the grandchild's write end, so the parent reads
    // end of file.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return false;
    UniqueFd readEnd(pipeFds[0]);
    UniqueFd writeEnd(pipeFds[1]);
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        // The middle process leaves at once, so the program runs on as nobody's child and in its own session.
        readEnd.reset();
        ::setsid();
        // The grandchild's parent exits right away, so the parent never has to reap it.
        const pid_t grandchild = ::fork();
        if (grandchild < 0) {
            reportErrno(writeEnd.get());
            ::_exit(1);
        }
        if (grandchild == 0) {
            ::sigprocmask(SIG_SETMASK, &noSignals, nullptr);
            ::signal(SIGPIPE, SIG_DFL);
            ::execv(argv[0], argv.data());
            reportErrno(writeEnd.get());
            ::_exit(127);
        }
        ::_exit(0);
    }
    // The parent's own write end must be closed, or the read below would never see end of file.
    writeEnd.reset();
    // Reaps the middle process and retries on EINTR; once it has exited, only the grandchild may
    // still hold the write end.
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t n = 0;
    do {
        n = ::read(readEnd.get(), &error, sizeof error);
    } while (n < 0 && errno == EINTR);
    // Zero bytes means the pipe closed unwritten, so exec succeeded; an errno value or a read
    // error gives false.
    return n == 0;
}

} // namespace sb::update

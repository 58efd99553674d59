/*
 * Makes the application's Documents sub-folders and converts text for the video platform and for
 * addresses. Each folder call goes through folder(), which checks an optional single name and
 * joins it under the top folder. It then creates the path with private permissions when missing,
 * logging and returning no value on failure. C strings are taken as UTF-8 when valid and are
 * otherwise converted from GB 18030 through iconv.
 */
#include "Classes/views/StringAdditions.h"

#include "Classes/Categories/DocumentPath.h"
#include "Classes/Categories/PercentEscape.h"
#include "Platform/Core/Log.h"
#include "Platform/Core/Paths.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iconv.h>
#include <system_error>

namespace kv {

namespace {

bool isSafeFolderName(std::string_view name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    // The explicit length 3 keeps the NUL in the searched set; a plain literal would stop at it.
    return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::optional<std::string> makeFolder(const std::filesystem::path& path)
{
    std::error_code ec;
    // An existing path is returned without creating anything; the error_code keeps a failed check
    // from throwing.
    if (std::filesystem::exists(path, ec))
        return path.string();
    // Snapshots and recordings are the owner's alone from the moment their folder exists.
    if (!platform::createPrivateDirectories(path, ec)) {
        platform::logError("views", "cannot create folder " + path.string() + ": " + ec.message());
        return std::nullopt;
    }
    return path.string();
}

std::optional<std::string> folder(const char* top, std::optional<std::string_view> name)
{
    std::filesystem::path path = std::filesystem::path(documentPath()) / top;
    if (name) {
        if (!isSafeFolderName(*name)) {
            platform::logWarning("views", std::string("refused folder name under ") + top);
            return std::nullopt;
        }
        path /= std::string(*name);
    }
    return makeFolder(path);
}

std::optional<std::string> fromGb18030(std::string_view bytes)
{
    iconv_t cd = iconv_open("UTF-8", "GB18030");
    // iconv_open signals failure with (iconv_t)-1, as when this conversion is not supported.
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    std::string out;
    std::string in(bytes);
    char* inPtr = in.data();
    size_t inLeft = in.size();
    char buf[1024];
    bool ok = true;
    while (inLeft > 0) {
        char* outPtr = buf;
        size_t outLeft = sizeof buf;
        // The output is taken in 1024-byte chunks. E2BIG only means the chunk filled, so what was
        // converted is kept and the loop goes on; any other error, such as an invalid sequence,
        // ends with no value.
        size_t r = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        out.append(buf, static_cast<size_t>(outPtr - buf));
        if (r == static_cast<size_t>(-1) && errno != E2BIG) {
            ok = false;
            break;
        }
    }
    if (ok) {
        // A truncated multi-byte sequence at the end is an error, not silence.
        char* outPtr = buf;
        size_t outLeft = sizeof buf;
        // Passing null input flushes the converter's state and reports an incomplete sequence left
        // at the end.
        if (iconv(cd, nullptr, nullptr, &outPtr, &outLeft) == static_cast<size_t>(-1))
            ok = false;
        out.append(buf, static_cast<size_t>(outPtr - buf));
    }
    iconv_close(cd);
    if (!ok)
        return std::nullopt;
    return out;
}

} // namespace

std::optional<std::string> creatSnapshotDir()
{
    return folder("Snapshot", std::nullopt);
}

std::optional<std::string> creatSnapshotDir(std::string_view name)
{
    return folder("Snapshot", name);
}

std::optional<std::string> createLocalRecordDir()
{
    return folder("LocalRecord", std::nullopt);
}

std::optional<std::string> createLocalRecordDir(std::string_view name)
{
    return folder("LocalRecord", name);
}

std::optional<std::string> createPrizeDir()
{
    return folder("Prize", std::nullopt);
}

std::optional<std::string> cstringToNSString(const char* bytes)
{
    if (!bytes)
        return std::nullopt;
    // strlen stops at the first NUL, so only the bytes before it are converted.
    std::string_view text(bytes, std::strlen(bytes));
    if (isValidUtf8(text))
        return std::string(text);
    return fromGb18030(text);
}

std::string encodeToPercentEscapeString(std::string_view text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        // Unreserved characters stay; "~" too, as the address rules allow it.
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_' || c == '~';
        if (keep) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // High nibble, then low nibble: a space (0x20) becomes "%20", and the UTF-8 bytes of
            // "é" become "%C3%A9".
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

} // namespace kv

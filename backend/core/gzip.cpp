/*
 * Inflates a whole gzip body with zlib in 16 KiB chunks and fails once the output would pass the
 * cap. After each member ends, any remaining input must start a new member. zlib's result codes
 * become error texts.
 */
#include "core/gzip.h"

#include <zlib.h>

#include <array>
#include <memory>

namespace talverin {

namespace {

struct InflateStream {
    z_stream stream{};
    bool open = false;
    // 16 + MAX_WBITS makes zlib accept only a gzip wrapper. A failed init leaves open false, so
    // the destructor skips inflateEnd.
    InflateStream() { open = inflateInit2(&stream, 16 + MAX_WBITS) == Z_OK; }  // gzip only
    ~InflateStream() {
        if (open) inflateEnd(&stream);
    }
    InflateStream(const InflateStream&) = delete;
    InflateStream& operator=(const InflateStream&) = delete;
};

bool hasGzipHeader(std::string_view data) {
    // Ten bytes is the fixed gzip header. The checks cover the two magic bytes and compression
    // method 8, deflate.
    return data.size() >= 10 && static_cast<unsigned char>(data[0]) == 0x1f &&
           static_cast<unsigned char>(data[1]) == 0x8b && data[2] == 8;
}

}  // namespace

Result<std::string> gunzip(std::string_view compressed, std::size_t maxOutputBytes) {
    if (!hasGzipHeader(compressed)) return Error{"gzip: invalid header"};
    InflateStream inflater;
    if (!inflater.open) return Error{"gzip: 无法初始化解压"};
    z_stream& z = inflater.stream;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    z.avail_in = static_cast<uInt>(compressed.size());

    std::string output;
    std::array<char, 16384> chunk{};
    for (;;) {
        z.next_out = reinterpret_cast<Bytef*>(chunk.data());
        z.avail_out = static_cast<uInt>(chunk.size());
        const int rc = inflate(&z, Z_NO_FLUSH);
        const std::size_t produced = chunk.size() - z.avail_out;
        // The cap is checked before appending, so output never passes it. With a 1 MiB cap, a
        // chunk that would take the output from 1,040,000 to 1,056,384 bytes fails at once.
        if (output.size() + produced > maxOutputBytes) {
            return Error{"gzip: 解压后的数据超过 " + std::to_string(maxOutputBytes) + " 字节的上限"};
        }
        output.append(chunk.data(), produced);

        if (rc == Z_STREAM_END) {
            if (z.avail_in == 0) return output;
            // Another member follows; it must start with a gzip header of its own.
            const std::string_view rest(reinterpret_cast<const char*>(z.next_in), z.avail_in);
            if (!hasGzipHeader(rest)) return Error{"gzip: invalid header"};
            // inflateReset keeps next_in and avail_in, so inflating goes on from the next member's
            // header.
            inflateReset(&z);
            continue;
        }
        if (rc == Z_DATA_ERROR) {
            const std::string reason = z.msg ? z.msg : "corrupt input";
            if (reason.find("check") != std::string::npos) return Error{"gzip: invalid checksum"};
            return Error{"flate: " + reason};
        }
        // Z_OK with all input used and room left in the chunk means the stream wants input that
        // the body lacks.
        if (rc == Z_BUF_ERROR || (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0)) {
            return Error{"unexpected EOF"};
        }
        if (rc != Z_OK) return Error{"gzip: 解压失败"};
    }
}

}  // namespace talverin

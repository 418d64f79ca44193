// wf-assetpack: turns a front-end folder into a compiled-in asset table.
//
// Every regular file under DIR becomes one entry, keyed by its path below DIR
// with a leading "/", holding one complete Brotli stream. A file that Brotli
// does not shrink is stored as one uncompressed meta-block followed by an
// empty last meta-block (5 bytes over the file for files from 64 KiB to
// 16 MiB), so looking it up costs a plain copy through the decoder.
//
// usage: wf-assetpack --symbol NAME --out FILE.cpp DIR
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include <brotli/encode.h>

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

class BitWriter {
  public:
    void put(std::uint32_t value, int bits) {
        for (int i = 0; i < bits; ++i) {
            if (used_ == 0) {
                out_.push_back(0);
            }
            out_.back() |= static_cast<std::uint8_t>(((value >> i) & 1u) << used_);
            used_ = (used_ + 1) % 8;
        }
    }
    void align() { used_ = 0; }
    void bytes(const std::uint8_t* data, std::size_t n) {
        align();
        out_.insert(out_.end(), data, data + n);
    }
    Bytes take() { return std::move(out_); }

  private:
    Bytes out_;
    int used_ = 0;
};

// One uncompressed meta-block per 16 MiB (the format's limit), then an empty
// last meta-block.
Bytes stored_stream(const Bytes& data) {
    constexpr std::size_t max_block = std::size_t{1} << 24;
    BitWriter w;
    w.put(0, 1); // WBITS = 16
    for (std::size_t at = 0; at < data.size(); at += max_block) {
        const std::size_t len = std::min(max_block, data.size() - at);
        const std::uint32_t mlen1 = static_cast<std::uint32_t>(len - 1);
        int nibbles = 4;
        while (nibbles < 6 && (mlen1 >> (nibbles * 4)) != 0) {
            ++nibbles;
        }
        w.put(0, 1);                                       // ISLAST
        w.put(static_cast<std::uint32_t>(nibbles - 4), 2); // MNIBBLES
        w.put(mlen1, nibbles * 4);                         // MLEN - 1
        w.put(1, 1);                                       // ISUNCOMPRESSED
        w.bytes(data.data() + at, len);
    }
    w.put(1, 1); // ISLAST
    w.put(1, 1); // ISLASTEMPTY
    return w.take();
}

Bytes compress(const Bytes& data) {
    std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
    Bytes out(size == 0 ? data.size() + 1024 : size);
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                               data.size(), data.data(), &size, out.data())) {
        return stored_stream(data);
    }
    out.resize(size);
    if (out.size() >= data.size()) {
        return stored_stream(data);
    }
    return out;
}

std::string literal(const Bytes& bytes) {
    // Octal escapes are always three digits, so no escape runs into the next
    // character. Lines of 64 bytes keep the generated file readable.
    std::string s;
    s.reserve(bytes.size() * 4 + bytes.size() / 16);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i % 64 == 0) {
            s += i == 0 ? "\"" : "\"\n    \"";
        }
        char esc[5];
        std::snprintf(esc, sizeof esc, "\\%03o", bytes[i]);
        s += esc;
    }
    s += "\"";
    return s;
}

std::string cpp_string(const std::string& text) {
    std::string s = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            s += '\\';
            s += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char esc[5];
            std::snprintf(esc, sizeof esc, "\\%03o", c);
            s += esc;
        } else {
            s += static_cast<char>(c);
        }
    }
    return s + "\"";
}

} // namespace

int main(int argc, char** argv) {
    std::string symbol, out_path, dir;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--symbol" && i + 1 < argc) {
            symbol = argv[++i];
        } else if (arg == "--out" && i + 1 < argc) {
            out_path = argv[++i];
        } else if (dir.empty() && !arg.starts_with("--")) {
            dir = arg;
        } else {
            std::cerr << "usage: wf-assetpack --symbol NAME --out FILE.cpp DIR\n";
            return 2;
        }
    }
    if (symbol.empty() || out_path.empty() || dir.empty()) {
        std::cerr << "usage: wf-assetpack --symbol NAME --out FILE.cpp DIR\n";
        return 2;
    }
    std::vector<std::pair<std::string, fs::path>> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        if (it->is_regular_file()) {
            files.emplace_back("/" + fs::relative(it->path(), dir).generic_string(), it->path());
        }
    }
    if (ec) {
        std::cerr << "wf-assetpack: cannot read " << dir << ": " << ec.message() << "\n";
        return 1;
    }
    std::sort(files.begin(), files.end());

    std::string code = "// Generated by wf-assetpack from " + dir + ". Do not edit.\n" +
                       "#include \"shell/assets/assets.hpp\"\n\nnamespace {\n\n";
    std::string entries;
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::ifstream in(files[i].second, std::ios::binary);
        Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in.good() && !in.eof()) {
            std::cerr << "wf-assetpack: cannot read " << files[i].second << "\n";
            return 1;
        }
        Bytes stored = compress(data);
        const std::string name = "asset" + std::to_string(i);
        code += "// " + files[i].first + ": " + std::to_string(data.size()) + " bytes, stored as " +
                std::to_string(stored.size()) + "\n";
        code += "constexpr char " + name + "[] =\n    " + literal(stored) + ";\n\n";
        entries += "    {" + cpp_string(files[i].first) +
                   ", {reinterpret_cast<const std::uint8_t*>(" + name + "), " +
                   std::to_string(stored.size()) + "}},\n";
    }
    code += "const wf::shell::AssetEntry entries[] = {\n" + entries + "};\n\n} // namespace\n\n";
    code += "namespace wf::generated {\n\nconst wf::shell::AssetTable& " + symbol +
            "() {\n    static const wf::shell::AssetTable table{entries};\n    return table;\n}\n\n"
            "} // namespace wf::generated\n";

    std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
    out << code;
    if (!out) {
        std::cerr << "wf-assetpack: cannot write " << out_path << "\n";
        return 1;
    }
    return 0;
}

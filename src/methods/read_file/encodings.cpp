#include "methods/read_file/encodings.hpp"

#include "base/errors.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "platform/crypto.hpp"

#include <iconv.h>

#include <cerrno>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

namespace quorlen::methods::read_file {
namespace {

enum class Codec { Utf8, Utf8Sig, Ascii, Latin1, Utf16, Utf32, Iconv };

struct TextEncoding {
    Codec codec;
    const char* iconv_name = nullptr;  // for Codec::Iconv
};

// Lower case, every run of characters other than letters, digits and '.' as one '_', no '_' at
// either end, then '.' as '_': "UTF-8", "utf_8" and " Utf 8 " all become "utf_8".
std::string normalise_name(std::string_view name) {
    std::string out;
    bool gap = false;
    for (char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.';
        if (!keep) {
            gap = true;
            continue;
        }
        if (gap && !out.empty()) out.push_back('_');
        gap = false;
        out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : (c == '.' ? '_' : c)));
    }
    return out;
}

const std::unordered_map<std::string, TextEncoding>& registry() {
    static const auto table = [] {
        std::unordered_map<std::string, TextEncoding> t;
        auto add = [&t](std::initializer_list<const char*> names, TextEncoding e) {
            for (const char* n : names) t.emplace(normalise_name(n), e);
        };
        add({"utf_8", "utf8", "u8", "utf", "utf8_ucs2", "utf8_ucs4", "cp65001"}, {Codec::Utf8});
        add({"utf_8_sig", "utf8_sig"}, {Codec::Utf8Sig});
        add({"ascii", "us_ascii", "us", "646", "ansi_x3.4_1968", "iso646_us", "cp367", "ibm367", "csascii", "iso_ir_6"},
            {Codec::Ascii});
        add({"latin_1", "latin1", "latin", "l1", "iso_8859_1", "iso8859_1", "8859", "cp819", "ibm819", "iso_ir_100",
             "csisolatin1"},
            {Codec::Latin1});
        add({"utf_16", "utf16", "u16"}, {Codec::Utf16});
        add({"utf_16_le", "utf_16le"}, {Codec::Iconv, "UTF-16LE"});
        add({"utf_16_be", "utf_16be"}, {Codec::Iconv, "UTF-16BE"});
        add({"utf_32", "utf32", "u32"}, {Codec::Utf32});
        add({"utf_32_le", "utf_32le"}, {Codec::Iconv, "UTF-32LE"});
        add({"utf_32_be", "utf_32be"}, {Codec::Iconv, "UTF-32BE"});
        add({"utf_7", "utf7", "u7", "unicode_1_1_utf_7"}, {Codec::Iconv, "UTF-7"});
        add({"cp1250", "windows_1250"}, {Codec::Iconv, "CP1250"});
        add({"cp1251", "windows_1251"}, {Codec::Iconv, "CP1251"});
        add({"cp1252", "windows_1252"}, {Codec::Iconv, "CP1252"});
        add({"cp1253", "windows_1253"}, {Codec::Iconv, "CP1253"});
        add({"cp1254", "windows_1254"}, {Codec::Iconv, "CP1254"});
        add({"cp1255", "windows_1255"}, {Codec::Iconv, "CP1255"});
        add({"cp1256", "windows_1256"}, {Codec::Iconv, "CP1256"});
        add({"cp1257", "windows_1257"}, {Codec::Iconv, "CP1257"});
        add({"cp1258", "windows_1258"}, {Codec::Iconv, "CP1258"});
        add({"iso8859_2", "iso_8859_2", "latin2", "l2"}, {Codec::Iconv, "ISO-8859-2"});
        add({"iso8859_3", "iso_8859_3", "latin3", "l3"}, {Codec::Iconv, "ISO-8859-3"});
        add({"iso8859_4", "iso_8859_4", "latin4", "l4"}, {Codec::Iconv, "ISO-8859-4"});
        add({"iso8859_5", "iso_8859_5", "cyrillic"}, {Codec::Iconv, "ISO-8859-5"});
        add({"iso8859_6", "iso_8859_6", "arabic"}, {Codec::Iconv, "ISO-8859-6"});
        add({"iso8859_7", "iso_8859_7", "greek", "greek8"}, {Codec::Iconv, "ISO-8859-7"});
        add({"iso8859_8", "iso_8859_8", "hebrew"}, {Codec::Iconv, "ISO-8859-8"});
        add({"iso8859_9", "iso_8859_9", "latin5", "l5"}, {Codec::Iconv, "ISO-8859-9"});
        add({"iso8859_10", "iso_8859_10", "latin6", "l6"}, {Codec::Iconv, "ISO-8859-10"});
        add({"iso8859_11", "iso_8859_11", "thai"}, {Codec::Iconv, "ISO-8859-11"});
        add({"iso8859_13", "iso_8859_13", "latin7", "l7"}, {Codec::Iconv, "ISO-8859-13"});
        add({"iso8859_14", "iso_8859_14", "latin8", "l8"}, {Codec::Iconv, "ISO-8859-14"});
        add({"iso8859_15", "iso_8859_15", "latin9", "l9"}, {Codec::Iconv, "ISO-8859-15"});
        add({"iso8859_16", "iso_8859_16", "latin10", "l10"}, {Codec::Iconv, "ISO-8859-16"});
        add({"cp437", "437", "ibm437"}, {Codec::Iconv, "CP437"});
        add({"cp850", "850", "ibm850"}, {Codec::Iconv, "CP850"});
        add({"cp852", "852", "ibm852"}, {Codec::Iconv, "CP852"});
        add({"cp855", "855", "ibm855"}, {Codec::Iconv, "CP855"});
        add({"cp866", "866", "ibm866"}, {Codec::Iconv, "CP866"});
        add({"cp874"}, {Codec::Iconv, "CP874"});
        add({"koi8_r"}, {Codec::Iconv, "KOI8-R"});
        add({"koi8_u"}, {Codec::Iconv, "KOI8-U"});
        add({"mac_roman", "macroman", "macintosh"}, {Codec::Iconv, "MACINTOSH"});
        add({"mac_cyrillic", "maccyrillic"}, {Codec::Iconv, "MAC-CYRILLIC"});
        add({"shift_jis", "shiftjis", "sjis", "s_jis", "csshiftjis"}, {Codec::Iconv, "SHIFT_JIS"});
        add({"cp932", "932", "ms932", "mskanji", "ms_kanji"}, {Codec::Iconv, "CP932"});
        add({"euc_jp", "eucjp", "ujis", "u_jis"}, {Codec::Iconv, "EUC-JP"});
        add({"iso2022_jp", "iso_2022_jp", "csiso2022jp"}, {Codec::Iconv, "ISO-2022-JP"});
        add({"gb2312", "euc_cn", "euccn", "eucgb2312_cn"}, {Codec::Iconv, "EUC-CN"});
        add({"gbk", "cp936", "936", "ms936"}, {Codec::Iconv, "GBK"});
        add({"gb18030", "gb18030_2000"}, {Codec::Iconv, "GB18030"});
        add({"big5", "big5_tw", "csbig5"}, {Codec::Iconv, "BIG5"});
        add({"big5hkscs", "big5_hkscs", "hkscs"}, {Codec::Iconv, "BIG5-HKSCS"});
        add({"cp950", "950", "ms950"}, {Codec::Iconv, "CP950"});
        add({"euc_kr", "euckr", "korean", "ksc5601", "ks_c_5601_1987"}, {Codec::Iconv, "EUC-KR"});
        add({"cp949", "949", "ms949", "uhc"}, {Codec::Iconv, "CP949"});
        add({"iso2022_kr", "iso_2022_kr", "csiso2022kr"}, {Codec::Iconv, "ISO-2022-KR"});
        return t;
    }();
    return table;
}

[[noreturn]] void invalid_bytes(std::string_view encoding, std::size_t offset) {
    throw text::DecodeError("invalid " + std::string(encoding) + " data at byte offset " + std::to_string(offset));
}

std::string latin1(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char b : bytes) utf8::append_code_point(out, static_cast<unsigned char>(b));
    return out;
}

// ASCII and UTF-8 text is the bytes themselves once checked: copied once, into the JSON string.
boost::json::string ascii(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (static_cast<unsigned char>(bytes[i]) >= 0x80) invalid_bytes("ASCII", i);
    }
    return boost::json::string(bytes);
}

boost::json::string utf8(std::string_view bytes) {
    text::require_utf8(bytes);
    return boost::json::string(bytes);
}

boost::json::string base64(std::string_view bytes) {
    // Encoded straight into the reserved storage: resize would first fill megabytes with zeros
    // that the encoder then overwrites.
    const std::size_t size = crypto::base64_size(bytes.size());
    boost::json::string out;
    out.reserve(size);
    crypto::base64_encode_to(bytes, out.data());
    out.grow(size);
    return out;
}

// Strict conversion to UTF-8 through the C library's converters: no //IGNORE or //TRANSLIT, so
// an invalid or truncated sequence stops the decoding with an error.
std::string through_iconv(std::string_view bytes, const char* charset, std::size_t offset_base = 0) {
    iconv_t cd = ::iconv_open("UTF-8", charset);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        throw std::runtime_error(std::string("text encoding not available: ") + charset);
    }
    struct Closer {
        iconv_t cd;
        ~Closer() { ::iconv_close(cd); }
    } closer{cd};

    std::string out(bytes.size() * 2 + 16, '\0');
    std::size_t used = 0;
    char* in = const_cast<char*>(bytes.data());  // iconv does not write through it
    std::size_t in_left = bytes.size();
    bool flushing = false;
    for (;;) {
        char* dst = out.data() + used;
        std::size_t dst_left = out.size() - used;
        const std::size_t rc =
            flushing ? ::iconv(cd, nullptr, nullptr, &dst, &dst_left) : ::iconv(cd, &in, &in_left, &dst, &dst_left);
        const int err = errno;
        used = static_cast<std::size_t>(dst - out.data());
        if (rc == static_cast<std::size_t>(-1)) {
            if (err == E2BIG) {
                out.resize(out.size() * 2);
                continue;
            }
            invalid_bytes(charset, offset_base + bytes.size() - in_left);
        }
        if (flushing) break;
        flushing = true;
    }
    out.resize(used);
    return out;
}

bool starts_with(std::string_view bytes, std::string_view prefix) { return bytes.substr(0, prefix.size()) == prefix; }

// Plain UTF-16 and UTF-32 take their byte order from a leading mark, which is consumed;
// without one they read little-endian.
std::string with_byte_order_mark(std::string_view bytes, Codec codec) {
    using namespace std::string_view_literals;
    const bool wide = codec == Codec::Utf32;
    const auto le = wide ? "\xFF\xFE\0\0"sv : "\xFF\xFE"sv;
    const auto be = wide ? "\0\0\xFE\xFF"sv : "\xFE\xFF"sv;
    const char* le_name = wide ? "UTF-32LE" : "UTF-16LE";
    const char* be_name = wide ? "UTF-32BE" : "UTF-16BE";
    if (starts_with(bytes, le)) return through_iconv(bytes.substr(le.size()), le_name, le.size());
    if (starts_with(bytes, be)) return through_iconv(bytes.substr(be.size()), be_name, be.size());
    return through_iconv(bytes, le_name);
}

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return out;
}

}  // namespace

boost::json::string decode_file_bytes(std::string_view bytes, const std::string& encoding) {
    using boost::json::string;
    const std::string lowered = lower_ascii(encoding);
    if (lowered == "base64") return base64(bytes);
    if (lowered == "base64url") return string(crypto::base64url_encode_unpadded(bytes));
    if (lowered == "hex") return string(crypto::to_hex(bytes));
    if (lowered == "binary") return string(latin1(bytes));

    const auto& table = registry();
    const auto found = table.find(normalise_name(encoding));
    if (found == table.end()) throw MethodError("INVALID_ENCODING", "Unknown file encoding: " + encoding);
    switch (found->second.codec) {
        case Codec::Utf8: return utf8(bytes);
        case Codec::Utf8Sig: return utf8(starts_with(bytes, "\xEF\xBB\xBF") ? bytes.substr(3) : bytes);
        case Codec::Ascii: return ascii(bytes);
        case Codec::Latin1: return string(latin1(bytes));
        case Codec::Utf16:
        case Codec::Utf32: return string(with_byte_order_mark(bytes, found->second.codec));
        case Codec::Iconv: break;
    }
    return string(through_iconv(bytes, found->second.iconv_name));
}

}  // namespace quorlen::methods::read_file

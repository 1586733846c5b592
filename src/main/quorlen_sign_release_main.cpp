// quorlen-sign-release: signs a release manifest with the release's Ed25519 private key, the way
// the program verifies it. scripts/sign-release builds and runs it.
//
//   quorlen-sign-release --key release-ed25519.pem [--in manifest.json] [--out signed.json]
//
// The manifest is read from --in (standard input without it) and must already pass the schema
// for its own platforms; the signed manifest (compact ASCII JSON) goes to --out or standard
// output. The key is read and used in memory only; it is never printed.
#include "base/errors.hpp"
#include "base/json.hpp"
#include "platform/crypto.hpp"
#include "platform/ed25519.hpp"
#include "platform/paths.hpp"
#include "update/release.hpp"

#include <CLI/CLI.hpp>

#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
    CLI::App app("Sign a Quorlen Agent release manifest", "quorlen-sign-release");
    std::string key_file;
    std::string in_file;
    std::string out_file;
    app.add_option("--key", key_file, "Ed25519 private key (PEM)")->required()->type_name("PATH");
    app.add_option("--in", in_file, "Unsigned manifest (default: standard input)")->type_name("PATH");
    app.add_option("--out", out_file, "Signed manifest (default: standard output)")->type_name("PATH");
    CLI11_PARSE(app, argc, argv);
    try {
        const std::string key = quorlen::paths::read_file(key_file);
        std::string text;
        if (in_file.empty()) {
            text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        } else {
            text = quorlen::paths::read_file(in_file);
        }
        const boost::json::value manifest = quorlen::json::parse(text);
        if (!manifest.is_object()) throw quorlen::InvalidValue("Invalid update manifest");
        // Refuse to sign what no program would accept.
        quorlen::update::validate_release(manifest, "");
        const boost::json::object signed_manifest = quorlen::update::sign_release(manifest.get_object(), key);
        const std::string out = quorlen::json::compact_ascii(signed_manifest) + "\n";
        if (out_file.empty()) {
            std::cout << out;
        } else {
            quorlen::paths::write_file(out_file, out);
        }
        std::cerr << "Signed with key id "
                  << quorlen::update::release_key_id(quorlen::crypto::ed25519_public_key(key)) << "\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "quorlen-sign-release: " << e.what() << "\n";
        return 2;
    }
}

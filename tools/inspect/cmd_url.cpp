// `wrenfold-inspect url TEXT [BASE]`: shows how our parser reads a URL, component by
// component, the way a page's URL object would report it.
#include "url/url.hpp"

#include <nlohmann/json.hpp>

#include <iostream>
#include <string>

int wf_inspect_url(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::cerr << "usage: wrenfold-inspect url TEXT [BASE]\n";
        return 2;
    }
    const wf::url::ParseResult result =
        argc == 3 ? wf::url::parse(argv[1], std::string_view(argv[2])) : wf::url::parse(argv[1]);
    if (!result) {
        std::cerr << "error: " << result.error().message << '\n';
        return 1;
    }
    const wf::url::Url& url = *result;
    // Keep the order of the URL object's getters rather than sorted keys.
    nlohmann::ordered_json out;
    out["href"] = url.href();
    out["protocol"] = url.protocol();
    out["username"] = url.username();
    out["password"] = url.password();
    out["host"] = url.host();
    out["hostname"] = url.hostname();
    out["port"] = url.port();
    out["pathname"] = url.pathname();
    out["search"] = url.search();
    out["hash"] = url.hash();
    out["origin"] = url.origin();
    // Components are percent-encoded ASCII except where the input held bytes
    // that are not UTF-8 (opaque hosts keep none); replace rather than throw.
    std::cout << out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
    return 0;
}

// tolvax_mkpdf OUT [--pages N] [--payload BYTES] [--marker TEXT] [--bookmarks] [--labels N] [--links N] [--fields N]
// Writes a test PDF; the merge benchmark builds its corpus with it.
#include "PdfFactory.h"

#include <cstdlib>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::cerr << "usage: tolvax_mkpdf OUT [--pages N] [--payload BYTES] [--marker TEXT] [--bookmarks] "
                     "[--labels N] [--links N] [--fields N]\n";
        return 2;
    }
    PdfPlan plan;
    bool bookmarks = false;
    int labels = 0, links = 0;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc)
                throw std::runtime_error(a + " needs a value");
            return argv[++i];
        };
        if (a == "--pages")
            plan.pages = std::atoi(next().c_str());
        else if (a == "--payload")
            plan.payloadBytes = std::strtoull(next().c_str(), nullptr, 10);
        else if (a == "--marker")
            plan.marker = next();
        else if (a == "--bookmarks")
            bookmarks = true;
        else if (a == "--labels")
            labels = std::atoi(next().c_str()); // ranges spread over the pages, the first not on page 1
        else if (a == "--fields") {
            plan.formField = "Field"; // text fields on the first page
            plan.formFields = std::atoi(next().c_str());
        } else if (a == "--links")
            links = std::atoi(next().c_str()); // web links on the first page
        else {
            std::cerr << "unknown option " << a << '\n';
            return 2;
        }
    }
    if (bookmarks)
        for (int p = 0; p < plan.pages; p += 5)
            plan.outlines.push_back({"Section " + std::to_string(p / 5 + 1), p, false, {},
                                     {{"Start", p, false, {}, {}}}});
    const char styles[] = {'r', 'D', 'A'};
    for (int r = 0; r < labels; ++r)
        plan.labels.push_back({(r + 1) * plan.pages / (labels + 1), styles[r % 3], r % 2 ? "S-" : "", 1});
    for (int l = 0; l < links; ++l)
        plan.links.push_back({0, LinkSpec::Kind::Uri, 0, "https://example.com/" + std::to_string(l)});
    try {
        WritePdf(argv[1], plan);
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
    return 0;
}

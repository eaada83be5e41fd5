// Builds a metadata image of the demo from its JSON source:
//   hotlaunch_aot_image <source.json> <image.dll>
// The source is {"assembly": "<name>", "entries": ["<entry>", ...]}.
#include <cstdio>
#include <exception>

#include <nlohmann/json.hpp>

#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/hotload/AotImage.h>

using namespace hotlaunch;

// Exits with 2 on a wrong argument count, 1 when reading, parsing or writing fails, and 0 once the
// image is written.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <source.json> <image.dll>\n", argv[0]);
    return 2;
  }
  try {
    const auto text = base::files::ReadAll(argv[1]);
    if (!text) {
      std::fprintf(stderr, "cannot read %s\n", argv[1]);
      return 1;
    }
    const auto source = nlohmann::json::parse(*text);
    hotload::AotImage image;
    // at() throws on a missing key and get() on a wrong type, so a malformed source reaches the
    // catch below before anything is written.
    image.assemblyName = source.at("assembly").get<std::string>();
    image.entries = source.at("entries").get<std::vector<std::string>>();
    if (auto written = base::files::WriteAtomically(argv[2], hotload::EncodeAotImage(image)); !written) {
      std::fprintf(stderr, "%s\n", written.ErrorText().c_str());
      return 1;
    }
  } catch (const std::exception& error) {
    // Parse errors carry no file name of their own, so the source path is put in front.
    std::fprintf(stderr, "%s: %s\n", argv[1], error.what());
    return 1;
  }
  return 0;
}

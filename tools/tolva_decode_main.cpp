// tolva-decode: prints the table that an answer payload carries.
//
// usage: tolva-decode [--csv] < text
//
// Standard input holds one "EMR-RESPONSE-CID-CDS:" answer text (citizen ID, table name,
// payload) or a bare payload. The payload is taken apart (Base64, the SynLZ envelope with
// its checksums, component text, the client dataset) and the table is printed on standard
// output: its column names and types, then its rows, as JSON (the default) or CSV. Thai
// text is printed as UTF-8; NULL stays distinct from empty text. Bad input ends the program
// with exit code 1 and a message on standard error; wrong arguments with exit code 2.
#include <exception>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include "wire/dataset/client_dataset.h"
#include "wire/payload/payload.h"
#include "wire/payload/payload_table.h"

namespace {

constexpr std::string_view kUsage = "usage: tolva-decode [--csv] < text\n";

}  // namespace

int main(int argc, char** argv) {
  bool csv = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--csv") {
      csv = true;
    } else {
      std::cerr << kUsage;
      return 2;
    }
  }
  try {
    const std::string input{std::istreambuf_iterator<char>(std::cin),
                            std::istreambuf_iterator<char>()};
    const tolva::PayloadMessage message = tolva::SplitPayloadMessage(input);
    tolva::TClientDataSet dataset;
    tolva::PayloadToDataSet(message.payload, dataset);
    std::cout << (csv ? tolva::TableToCsv(dataset) : tolva::TableToJson(dataset, message))
              << std::flush;
    return std::cout ? 0 : 1;
  } catch (const std::exception& e) {
    std::cerr << "tolva-decode: " << e.what() << '\n';
    return 1;
  }
}

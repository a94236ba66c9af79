#ifndef TOLVA_SERVICE_DATASET_TEXT_H_
#define TOLVA_SERVICE_DATASET_TEXT_H_

// The two dataset text helpers: a client dataset as component text and back. The table
// response builder turns every answered table into its text with DataSetToComponentText
// before packing it; the remote dataset client sends and receives datasets as such texts.
//
// A dataset text is the component text of one TClientDataSet (wire/dataset/dataset_stream.h): the
// dataset's object with Active, Aggregates, Params and its "Data" property (the whole data
// packet as a hex block), one child object per field, the closing "end". Lines end in CR LF,
// the last one included. Texts are 8-bit (Thai code page); characters above 127 appear in
// the text only as #-codes.
//
// Both helpers hold no state and take no lock; each works on its own streams and may run
// on any thread, one call per dataset at a time.

#include <string>
#include <string_view>

namespace tolva {

class TClientDataSet;

// The component text of `dataset`. An active dataset posts a pending edit and exports its
// rows; an inactive one writes no "Data". Raises what the export raises (EDBClient).
std::string DataSetToComponentText(TClientDataSet& dataset);

// Loads `text` into `dataset`: its fields as the text lists them, its rows from the "Data"
// block; it opens when the text's Active is True. Raises EParserError for text that does not
// parse ("... on line %d"), EClassNotFound "Class %s not found" for a class that is not
// registered, EReadError for other malformed content, and the dataset's errors when the
// packet does not open or a field does not match its column.
void ComponentTextToDataSet(std::string_view text, TClientDataSet& dataset);

}  // namespace tolva

#endif  // TOLVA_SERVICE_DATASET_TEXT_H_

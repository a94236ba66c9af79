#ifndef TOLVA_WIRE_DATASET_DATASET_STREAM_H_
#define TOLVA_WIRE_DATASET_DATASET_STREAM_H_

// A client dataset as a streamed component: the binary component stream (and its component
// text) of a TClientDataSet written as a root component with no ancestor, and the reading
// of such a stream back into a dataset.
//
// What is written, in order (grammar in wire/component/component_stream.h):
//   "TPF0", the object header TClientDataSet with an empty name, then the properties
//     Active = True             only when the dataset is active
//     Aggregates = <>           always (the dataset keeps no aggregates)
//     Params = <>               always (the dataset keeps no parameters)
//     Data = {u32 n, packet}    when DataPropertyStored: the store's binary DataPacket
//   the end of the properties, then one child object per field in field order: the field's
//   class, an empty name, its PublishedProperties (FieldName, Origin, ProviderFlags,
//   ReadOnly, Required, then the class's own lines), and two end markers; then the end of
//   the children.
// 8-bit texts (field names, origins) go as 8-bit strings when they are plain ASCII; texts
// with Thai or other bytes above 127 go as Unicode strings, so that component text shows
// each such character as "#" and its code point (#3585 for U+0E01).
//
// Reading accepts that layout and what peers may add around it: properties in any order;
// the display properties the field classes publish (Alignment, DisplayLabel, DisplayWidth,
// Visible, EditMask, DisplayFormat, EditFormat, MinValue, MaxValue, currency, DisplayValues,
// each on the classes that have it, wire/packet/field_property.h), which the fields keep and write
// back; the other published properties of TClientDataSet (Filter, IndexDefs, ReadOnly,
// FileName, ...) and Left and Top, checked for their kind and passed over, since the dataset
// models none of them (a FileName is never opened); object names and prefix flags
// (ignored); and every string kind for texts.
//
// Neither direction is thread-safe for the dataset it is given; distinct datasets may be
// streamed concurrently.

#include <memory>
#include <string>
#include <string_view>

namespace tolva {

class TClientDataSet;

// Appends the binary component stream of `dataset` to `out`. Posts a pending edit and
// exports the rows (TClientDataSet::WriteDataProperty); raises what the dataset raises
// (EDBClient when the store cannot export). On failure `out` may hold a partial stream.
void WriteComponent(TClientDataSet& dataset, std::string& out);

// As above, for a dataset that goes with the call: its rows are let go as soon as their
// packet is exported, before the packet is copied into `out`, so that a big table's rows,
// packet and stream are never all in memory at once. The bytes are the same.
void WriteComponent(std::unique_ptr<TClientDataSet> dataset, std::string& out);

// The component text of `dataset`: WriteComponent converted by ComponentBinaryToText. Every
// line ends in CR LF, the last one included.
std::string WriteComponentText(TClientDataSet& dataset);

// Reads the binary component stream `binary` (one TClientDataSet object with its field
// objects) into `dataset`, which should be new: an active dataset is closed first, and the
// field objects read are added after any fields it already has. The "Data" value becomes
// the saved packet, the field objects become the dataset's fields, and at the end the
// dataset opens from the packet when the stream's Active is True (the fields must then
// match their columns in class and size: EDatabaseError otherwise).
//
// Raises, reading only inside `binary`:
//   EClassNotFound "Class %s not found"   a class that is not registered
//   EReadError "%s cannot be read as a TClientDataSet"   a root of another registered class
//   EReadError "Class %s cannot be a field of a client dataset"
//   EReadError "Property %s does not exist"   a property the object does not publish
//   EReadError "Invalid property value"   a value of the wrong kind ("Data" not binary, ...)
//   EReadError "Stream read error"        a truncated stream, or a "Data" length larger
//                                         than the bytes that follow it
//   EReadError "Invalid stream format"    no "TPF0"
// Nothing of the dataset changes when the stream is refused before its end; failures of
// opening (EDBClient, EDatabaseError) leave the dataset closed with the fields read.
void ReadComponent(std::string_view binary, TClientDataSet& dataset);

// ComponentTextToBinary of `text`, then ReadComponent. Parser errors (EParserError,
// "... on line %d") come first.
void ReadComponentText(std::string_view text, TClientDataSet& dataset);

}  // namespace tolva

#endif  // TOLVA_WIRE_DATASET_DATASET_STREAM_H_

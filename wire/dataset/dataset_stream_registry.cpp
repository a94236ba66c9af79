#include "wire/dataset/internal/dataset_stream_registry.h"

#include <algorithm>
#include <array>
#include <string>

#include "wire/dataset/dataset_field.h"

namespace tolva {
namespace {

// Registration order matters to nobody who looks names up, but it is kept as the one list
// the program registers, so that a reader of either sees the same thing.
constexpr std::array<std::string_view, kRegisteredClassCount> kRegisteredClasses = {
    "TClientDataSet",  "TADTField",        "TDateField",       "TReferenceField",
    "TAggregateField", "TDateTimeField",   "TSmallintField",   "TArrayField",
    "TFloatField",     "TSQLTimeStampField", "TAutoIncField",  "TFMTBCDField",
    "TStringField",    "TBCDField",        "TGraphicField",    "TTimeField",
    "TBinaryField",    "TGuidField",       "TVarBytesField",   "TBlobField",
    "TIDispatchField", "TVariantField",    "TBooleanField",    "TIntegerField",
    "TWideStringField", "TBytesField",     "TInterfaceField",  "TWordField",
    "TCurrencyField",  "TLargeintField",   "TDataSetField",    "TMemoField",
    // Wide-memo columns are written with this class, so it must read back as well.
    "TWideMemoField",
};

std::string Format(std::string_view pattern, std::string_view value) {
  std::string out(pattern);
  out.replace(out.find("%s"), 2, value);
  return out;
}

}  // namespace

EClassNotFound::EClassNotFound(std::string_view class_name)
    : EReadError(Format("Class %s not found", class_name)) {}

std::span<const std::string_view, kRegisteredClassCount> RegisteredClassNames() {
  return kRegisteredClasses;
}

bool IsRegisteredClass(std::string_view class_name) {
  return std::find(kRegisteredClasses.begin(), kRegisteredClasses.end(), class_name) !=
         kRegisteredClasses.end();
}

std::unique_ptr<TField> CreateRegisteredField(std::string_view class_name) {
  if (!IsRegisteredClass(class_name)) throw EClassNotFound(class_name);
  // The dataset models exactly the field classes that flat packet columns map to; the other
  // registered classes stand for structures its packets never carry.
  std::unique_ptr<TField> field = CreateFieldByClassName(class_name);
  if (!field) throw EReadError(Format("Class %s cannot be a field of a client dataset", class_name));
  return field;
}

}  // namespace tolva

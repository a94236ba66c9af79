#ifndef TOLVA_WIRE_DATASET_INTERNAL_DATASET_STREAM_REGISTRY_H_
#define TOLVA_WIRE_DATASET_INTERNAL_DATASET_STREAM_REGISTRY_H_

// The class registry of dataset component streaming: the class names that reading a
// component stream may meet, and the objects made for them.
//
// The registry holds 33 classes, in this registration order: TClientDataSet, TADTField,
// TDateField, TReferenceField, TAggregateField, TDateTimeField, TSmallintField, TArrayField,
// TFloatField, TSQLTimeStampField, TAutoIncField, TFMTBCDField, TStringField, TBCDField,
// TGraphicField, TTimeField, TBinaryField, TGuidField, TVarBytesField, TBlobField,
// TIDispatchField, TVariantField, TBooleanField, TIntegerField, TWideStringField,
// TBytesField, TInterfaceField, TWordField, TCurrencyField, TLargeintField, TDataSetField,
// TMemoField, and last TWideMemoField, the class the writer gives a wide-memo column. A name
// is found by exact spelling; a class outside the list is not found.
//
// The registry is fixed for the life of the process: it needs no set-up, and every function
// here is thread-safe.

#include <memory>
#include <span>
#include <string_view>

#include "wire/component/component_stream.h"

namespace tolva {

class TField;

inline constexpr std::size_t kRegisteredClassCount = 33;

// "Class %s not found": the stream names a class the registry does not hold.
class EClassNotFound : public EReadError {
 public:
  explicit EClassNotFound(std::string_view class_name);
};

// The registered class names, in registration order.
std::span<const std::string_view, kRegisteredClassCount> RegisteredClassNames();

// Whether `class_name` is registered.
[[nodiscard]] bool IsRegisteredClass(std::string_view class_name);

// A new field of the registered field class `class_name`, owned by the caller. Raises
// EClassNotFound when the class is not registered, and EReadError
// "Class %s cannot be a field of a client dataset" for TClientDataSet and for registered
// field classes that a client dataset of flat tables never holds (object, array, reference,
// nested-dataset, aggregate, variant and interface fields, and the abstract TBinaryField).
std::unique_ptr<TField> CreateRegisteredField(std::string_view class_name);

}  // namespace tolva

#endif  // TOLVA_WIRE_DATASET_INTERNAL_DATASET_STREAM_REGISTRY_H_

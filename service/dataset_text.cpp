/*
 * Thin wrappers that hand dataset-to-text and text-to-dataset conversion to the component text
 * writer and reader.
 */
#include "service/dataset_text.h"

#include "wire/dataset/dataset_stream.h"

namespace tolva {

std::string DataSetToComponentText(TClientDataSet& dataset) { return WriteComponentText(dataset); }

void ComponentTextToDataSet(std::string_view text, TClientDataSet& dataset) {
  ReadComponentText(text, dataset);
}

}  // namespace tolva

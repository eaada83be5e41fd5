#include <hotlaunch/src/patch/BuildinFileManifest.h>

#include <nlohmann/json.hpp>

#include <hotlaunch/platform/engine/JsonFields.h>

namespace hotlaunch {

void BuildinFileManifest::ReadFields(const nlohmann::json& fields) {
  engine::json_fields::Read(fields, "BuildinFiles", BuildinFiles);
}

}  // namespace hotlaunch

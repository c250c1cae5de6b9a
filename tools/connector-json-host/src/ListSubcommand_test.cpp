// `connector-json-host list` as a user runs it, in a child process per case.
#include <algorithm>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "HostCases.h"
#include "HostProcess.h"

namespace connector::host {
namespace {

using ::testing::HasSubstr;

// The expected JSON of one component; `types` is inserted as raw JSON, so it must be a whole
// array. The bundle id is the bare word ID, to match output that went through withoutBundleIds(),
// so no test depends on the number a framework assigns.
std::string jsonEntry(const std::string& component, const std::string& state,
                      const std::string& types) {
  return R"({"component":")" + component + R"(","bundle":"qz_host_test_twins","bundleId":)" + "ID" +
         R"(,"state":")" + state + R"(","missingReferences":[],"types":)" + types + "}";
}

TEST_F(TwoComponentBundle, ListsEachComponentWithTheRuntimesState) {
  const HostRun list = run({"list"});
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.err, "");
  // One substring spans all three components, which also fixes their order and that nothing stands
  // between them. Alpha shows its declared name because it differs from the full one; Beta adds
  // its C++ type.
  EXPECT_THAT(list.out, HasSubstr(listed("twins::Alpha", "inactive") +
                                  "  connector/v1/alpha (declared as \"alpha\")\n" +
                                  listed("twins::Beta", "inactive") +
                                  "  twins/beta, C++ type twins::BetaMessage\n" +
                                  listed("twins::Broken", "inactive") + "  twins/broken\n"));
  EXPECT_THAT(list.out, HasSubstr(kListedInactive));

  const HostRun json = run({"list", "--json"});
  EXPECT_EQ(json.status, 0) << json.err;
  // A single newline means the whole report is on one line.
  EXPECT_EQ(std::count(json.out.begin(), json.out.end(), '\n'), 1) << json.out;
  const std::string shape = withoutBundleIds(json.out);
  EXPECT_EQ(shape.rfind(R"({"version":1,"jsonSerializer":true,"components":[)", 0), 0u) << json.out;
  EXPECT_THAT(shape, HasSubstr(R"(],"skipped":[]})"));
  // Joined by a comma, the two entries must be neighbours in this order. Alpha names no C++ class,
  // so its class is null, while its declared name stays as written beside the full one.
  EXPECT_THAT(
      shape,
      HasSubstr(
          jsonEntry("twins::Alpha", "inactive",
                    R"([{"name":"connector/v1/alpha","declared":"alpha","class":null}])") +
          "," +
          jsonEntry(
              "twins::Beta", "inactive",
              R"([{"name":"twins/beta","declared":"twins/beta","class":"twins::BetaMessage"}])")));
}

// Without the default plug-ins, and with nothing added to the folder here, `list` still prints its
// text but gives status 1.
TEST_F(PluginFolders, WithoutTheJsonBundleThereIsNothingToConvertWith) {
  const HostRun list = runHost({"--no-default-plugins", "--plugins", folder.string(), "list"});
  EXPECT_EQ(list.status, 1) << list.err;
  EXPECT_THAT(list.out, HasSubstr("no deferred services registered"));
  EXPECT_THAT(list.err, HasSubstr("connector-json-host: no JSON serializer service"));
  // A message is supplied, so the failure comes from the missing service and not from empty input.
  const HostRun convert =
      runHost({"--no-default-plugins", "--plugins", folder.string(), "convert"}, lines({kHello}));
  EXPECT_EQ(convert.status, 1);
  EXPECT_THAT(convert.err, HasSubstr("no JSON serializer service"));
}

}  // namespace
}  // namespace connector::host

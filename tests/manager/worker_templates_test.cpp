// Worker templates made through the save gate, against the real writer: within their
// bounds, refused whole outside them.
#include <gtest/gtest.h>

#include <string>

#include "manager/engine_fixture.h"
#include "manager/live_runtime.h"
#include "manager/runtime/gated.h"

namespace kestrane::manager {
namespace {

using testing::kRoom;
using testing::kWorkspace;
using testing::LiveRuntime;
using testing::standard_workspace;

// Runs a table of create requests through create_worker_template_gated and compares the snapshot's
// template list before and after. An accepted request must add one entry at the back carrying the
// returned id, while a refused one must give the common error text and leave the count alone.
TEST(WorkerTemplates, KeepTheirBounds) {
  struct Case {
    const char* what;
    WorkspaceId workspace;
    GroupId room;
    std::string name;
    std::string model;
    bool accepted;
  };
  // The limits are tested from both sides: 100 and 101 bytes for the name, 200 and 201 for the
  // model. Each refused row breaks a single rule, and the three-space name shows that not being
  // empty is not enough.
  const Case cases[] = {
      {"100-byte name, 200-byte model", kWorkspace, kRoom, std::string(100, 'n'), std::string(200, 'm'), true},
      {"101-byte name", kWorkspace, kRoom, std::string(101, 'n'), "", false},
      {"201-byte model", kWorkspace, kRoom, "Helper", std::string(201, 'm'), false},
      {"blank name", kWorkspace, kRoom, "   ", "", false},
      {"no workspace", 0, kRoom, "Helper", "", false},
      {"no room", kWorkspace, 0, "Helper", "", false},
  };
  for (const Case& c : cases) {
    // A new runtime per row keeps a template made by one row out of the next row's count.
    LiveRuntime h("kestrane-worker-templates", standard_workspace());
    const std::size_t before = h.rt.snapshot.templates.size();
    auto made = create_worker_template_gated(h.rt, {c.workspace, c.room, c.name, store::ProviderKind::Codex, c.model,
                                                    true});
    if (c.accepted) {
      ASSERT_TRUE(made) << c.what << ": " << made.error();
      // This has to stop the test on failure, because back() on an empty list is undefined.
      ASSERT_EQ(h.rt.snapshot.templates.size(), before + 1) << c.what;
      EXPECT_EQ(h.rt.snapshot.templates.back().id, *made) << c.what;
      EXPECT_EQ(h.rt.snapshot.templates.back().name, c.name) << c.what;
      continue;
    }
    ASSERT_FALSE(made) << c.what;
    EXPECT_EQ(made.error(), "Invalid worker template or template capacity reached") << c.what;
    EXPECT_EQ(h.rt.snapshot.templates.size(), before) << c.what;
  }
}

}  // namespace
}  // namespace kestrane::manager

// Two accounts on one server share nothing, not even when they use the same ids.
#include <gtest/gtest.h>

#include "sync_server/fixture.h"

namespace heye::testing {
namespace {

using IsolationTest = SyncServerTest;

TEST_F(IsolationTest, AccountsNeverSeeOrTouchEachOthersFiles) {
  const std::string ann = server_.token("ann@example.com");
  const std::string bob = server_.token("bob@example.com");
  const std::string annVersion = snapshotLike("Ann 的快照", 2000);
  const std::string annImage = "ann-image-bytes";
  ASSERT_EQ(put(ann, kSnapshotKind, "20250105-090307", annVersion)->status, 201);
  ASSERT_EQ(put(ann, kAttachmentKind, "img-1", annImage)->status, 201);

  // Bob sees none of it and can remove none of it.
  EXPECT_EQ(versions(bob), Json::array());
  EXPECT_EQ(get(bob, kSnapshotKind, "20250105-090307")->status, 404);
  EXPECT_EQ(get(bob, kAttachmentKind, "img-1")->status, 404);
  EXPECT_EQ(remove(bob, kSnapshotKind, "20250105-090307")->status, 404);
  EXPECT_EQ(remove(bob, kAttachmentKind, "img-1")->status, 404);

  // The same ids in Bob's account are Bob's own files.
  const std::string bobVersion = snapshotLike("Bob 的快照", 3000);
  EXPECT_EQ(put(bob, kSnapshotKind, "20250105-090307", bobVersion)->status, 201) << "created, not replaced";
  EXPECT_EQ(put(bob, kAttachmentKind, "img-1", "bob-image-bytes")->status, 201);
  EXPECT_TRUE(get(ann, kSnapshotKind, "20250105-090307")->body == annVersion);
  EXPECT_EQ(get(ann, kAttachmentKind, "img-1")->body, annImage);
  EXPECT_EQ(versions(ann)[0]["name"], "Ann 的快照");
  EXPECT_EQ(versions(bob)[0]["name"], "Bob 的快照");

  // Removing Ann's leaves Bob's.
  EXPECT_EQ(remove(ann, kSnapshotKind, "20250105-090307")->status, 204);
  EXPECT_EQ(versions(ann), Json::array());
  EXPECT_TRUE(get(bob, kSnapshotKind, "20250105-090307")->body == bobVersion);

  // Another app's space within one account is separate too.
  EXPECT_EQ(versions(bob, "notes"), Json::array());
  EXPECT_EQ(get(bob, kSnapshotKind, "20250105-090307", "notes")->status, 404);
}

}  // namespace
}  // namespace heye::testing

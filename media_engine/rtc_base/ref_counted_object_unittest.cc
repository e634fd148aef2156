/*
 * Checks the life cycle of reference-counted objects: the count itself, constructor forwarding,
 * and how scoped_refptr shares, moves and gives up ownership. Tracked bumps an int on the test's
 * stack when it is destroyed, so a test can read off exactly when deletion happened. That int is
 * declared before the pointers, because the destructor writes to it and it must outlive the last
 * reference.
 */
#include "rtc_base/ref_counted_object.h"

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api/scoped_refptr.h"
#include "gtest/gtest.h"

namespace rtc {
namespace {

// Leaves AddRef and Release pure, so it can only be instantiated through RefCountedObject. The
// protected destructor keeps test code from deleting it directly.
class Tracked : public RefCountInterface {
 public:
  explicit Tracked(int* destroyed) : destroyed_(destroyed) {}
  Tracked(int* destroyed, std::string name) : destroyed_(destroyed), name_(std::move(name)) {}
  const std::string& name() const { return name_; }

 protected:
  ~Tracked() override { ++*destroyed_; }

 private:
  int* destroyed_;
  std::string name_;
};

class Derived : public Tracked {
 public:
  explicit Derived(int* destroyed) : Tracked(destroyed) {}
};

// A move-only argument must reach T's constructor without a copy.
class TakesUnique : public RefCountInterface {
 public:
  explicit TakesUnique(std::unique_ptr<int> p) : p_(std::move(p)) {}
  int value() const { return *p_; }

 private:
  std::unique_ptr<int> p_;
};

TEST(RefCountedObjectTest, ReleaseReportsLastReferenceAndDeletes) {
  int destroyed = 0;
  auto* obj = new RefCountedObject<Tracked>(&destroyed);
  // A bare new starts the count at 0, so this call makes it 1. The next AddRef gives 2, and the
  // two releases bring it to 1 and then 0, where the object deletes itself.
  obj->AddRef();
  EXPECT_TRUE(obj->HasOneRef());
  obj->AddRef();
  EXPECT_FALSE(obj->HasOneRef());
  EXPECT_EQ(RefCountReleaseStatus::kOtherRefsRemained, obj->Release());
  EXPECT_EQ(0, destroyed);
  EXPECT_EQ(RefCountReleaseStatus::kDroppedLastRef, obj->Release());
  EXPECT_EQ(1, destroyed);
}

TEST(RefCountedObjectTest, ForwardsConstructorArguments) {
  int destroyed = 0;
  scoped_refptr<RefCountedObject<Tracked>> named(new RefCountedObject<Tracked>(&destroyed, "cam"));
  EXPECT_EQ("cam", named->name());
  // The temporary unique_ptr goes through the one-argument constructor as an rvalue; passing it on
  // as an lvalue would not compile.
  scoped_refptr<TakesUnique> u(new RefCountedObject<TakesUnique>(std::make_unique<int>(7)));
  EXPECT_EQ(7, u->value());
}

TEST(ScopedRefptrTest, CopyMoveAssignAndReset) {
  int destroyed = 0;
  {
    scoped_refptr<Tracked> a(new RefCountedObject<Tracked>(&destroyed));
    scoped_refptr<Tracked> b = a;  // copy
    EXPECT_EQ(a, b);
    scoped_refptr<Tracked> c = std::move(a);  // move leaves the source empty
    EXPECT_EQ(nullptr, a);
    EXPECT_EQ(b, c);
    // The object has two references here, from b and c, since a was emptied by the move. Dropping
    // b leaves one.
    b = nullptr;
    EXPECT_EQ(0, destroyed);
    scoped_refptr<Tracked>& alias = c;
    // The count is 1 here, so an assignment that released the old pointer before adding the new
    // reference would delete the object.
    c = alias;  // self-assignment keeps the object alive
    EXPECT_EQ(0, destroyed);
    c = std::move(alias);
    EXPECT_EQ(0, destroyed);
    EXPECT_NE(nullptr, c);
  }
  EXPECT_EQ(1, destroyed);
}

TEST(ScopedRefptrTest, AssigningReplacesAndReleasesOld) {
  int first = 0, second = 0;
  scoped_refptr<Tracked> p(new RefCountedObject<Tracked>(&first));
  p = new RefCountedObject<Tracked>(&second);
  EXPECT_EQ(1, first);
  EXPECT_EQ(0, second);
  scoped_refptr<Tracked> q(new RefCountedObject<Tracked>(&first));
  // The move drops p's reference to the second object, its only one, and takes over q's reference
  // without adding another.
  p = std::move(q);
  EXPECT_EQ(1, second);
  EXPECT_EQ(nullptr, q.get());
}

TEST(ScopedRefptrTest, ConvertsDerivedToBase) {
  int destroyed = 0;
  scoped_refptr<Derived> d(new RefCountedObject<Derived>(&destroyed));
  scoped_refptr<Tracked> base = d;
  EXPECT_TRUE(base == d);
  scoped_refptr<Tracked> moved = std::move(d);
  EXPECT_EQ(nullptr, d);
  base = nullptr;
  // The move passed d's reference on, so base and moved held the only two; this drops the last.
  moved = nullptr;
  EXPECT_EQ(1, destroyed);
}

TEST(ScopedRefptrTest, PointerToConst) {
  int destroyed = 0;
  scoped_refptr<Tracked> p(new RefCountedObject<Tracked>(&destroyed, "report"));
  // Sharing through a pointer to const works because AddRef and Release are const methods.
  scoped_refptr<const Tracked> c = p;
  EXPECT_EQ("report", c->name());
  p = nullptr;
  EXPECT_EQ(0, destroyed);
  c = nullptr;
  EXPECT_EQ(1, destroyed);
}

TEST(ScopedRefptrTest, ReleaseHandsOverTheReference) {
  int destroyed = 0;
  scoped_refptr<Tracked> p(new RefCountedObject<Tracked>(&destroyed));
  // Gives up the pointer without lowering the count, so the caller now owes one Release.
  Tracked* raw = p.release();
  EXPECT_EQ(nullptr, p.get());
  EXPECT_EQ(0, destroyed);
  EXPECT_EQ(RefCountReleaseStatus::kDroppedLastRef, raw->Release());
  EXPECT_EQ(1, destroyed);
}

TEST(ScopedRefptrTest, SwapAndCompare) {
  int destroyed = 0;
  scoped_refptr<Tracked> a(new RefCountedObject<Tracked>(&destroyed, "a"));
  scoped_refptr<Tracked> b(new RefCountedObject<Tracked>(&destroyed, "b"));
  Tracked* raw_a = a.get();
  a.swap(b);
  EXPECT_EQ("b", a->name());
  EXPECT_EQ("a", b->name());
  EXPECT_TRUE(b == raw_a);
  EXPECT_TRUE(raw_a == b);
  EXPECT_TRUE(a != raw_a);
  EXPECT_TRUE(a != b);
  EXPECT_FALSE(a == nullptr);
  EXPECT_TRUE(nullptr != a);
  Tracked* raw = nullptr;
  a.swap(&raw);  // a now empty, raw owns the reference
  EXPECT_EQ(nullptr, a);
  // Drops the only reference to the object named "b", which raw took over from a; destroyed
  // becomes 1.
  raw->Release();
  // Usable as an ordered key.
  std::map<scoped_refptr<Tracked>, int> m;
  // The key is a copy that holds its own reference, so the object dies only after both the map is
  // cleared and b is reset.
  m[b] = 1;
  EXPECT_EQ(1, m[b]);
  m.clear();
  b = nullptr;
  EXPECT_EQ(2, destroyed);
}

// Copies made and dropped on several threads must balance exactly (run under TSan/ASan).
TEST(ScopedRefptrTest, ConcurrentCopiesBalance) {
  int destroyed = 0;
  scoped_refptr<Tracked> shared(new RefCountedObject<Tracked>(&destroyed));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Capturing by value gives each thread its own reference, so the threads share the object and
    // its count but no scoped_refptr instance.
    threads.emplace_back([shared] {
      for (int i = 0; i < 10000; ++i) {
        scoped_refptr<Tracked> copy = shared;
        scoped_refptr<Tracked> moved = std::move(copy);
      }
    });
  }
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(0, destroyed);
  shared = nullptr;
  EXPECT_EQ(1, destroyed);
}

}  // namespace
}  // namespace rtc

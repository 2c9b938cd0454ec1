/*
 * Exercises constraint layout and the view tree on small hierarchies with hand-computed frames.
 * The layout tests build a root, add subviews, attach constraints through a `ConstraintMaker`,
 * call `layoutIfNeeded()` on the root and then compare frames, which are relative to the direct
 * parent. Constraints are recorded first and take effect at that call, so a frame read earlier
 * still shows the old value. What the resolver can't satisfy lands in the root's
 * `layoutWarnings()`. The last test leaves layout aside and checks child order, reparenting and
 * shared ownership.
 */
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/uikit/UIButton.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UIView.h"

using namespace VeskPlatform;

namespace {

using A = LayoutAttribute;

// The origin is (0, 0), and the default size is the 400 x 300 parent that the numbers in the case
// table are computed from.
std::shared_ptr<UIView> makeRoot(double width = 400, double height = 300) {
  return std::make_shared<UIView>(CGRect{0, 0, width, height});
}

// One case of the resolver: a 400 x 300 parent with a 100 x 50 sibling at (10, 20), and a view
// built by `build` (given the parent's child list: [sibling, view]).
struct LayoutCase {
  const char* name;
  // Receives the sibling so that a case can anchor to it; cases that relate to the parent alone
  // leave that parameter unnamed.
  std::function<void(ConstraintMaker&, const std::shared_ptr<UIView>& sibling)> build;
  // In the parent's coordinates, compared exactly, so the case numbers are picked to come out
  // without rounding.
  CGRect expected;
};

}  // namespace

TEST(UIKitLayout, ConstraintsPlaceAViewRelativeToItsParentAndSiblings) {
  const std::vector<LayoutCase> cases = {
      {"edges fill the parent",
       [](ConstraintMaker& m, auto&) { m.edges().equalToSuperview(); },
       {0, 0, 400, 300}},
      {"edges inset inwards",
       [](ConstraintMaker& m, auto&) { m.edges().equalToSuperview().inset(10); },
       {10, 10, 380, 280}},
      {"right and bottom offsets are added as written",
       [](ConstraintMaker& m, auto&) {
         // Offsets are signed distances along the axis, unlike insets: right is 400 - 10 = 390 and
         // bottom 300 - 8 = 292, so a 40 x 40 view starts at (350, 252).
         m.right().equalToSuperview().offset(-10);
         m.bottom().equalToSuperview().offset(-8);
         m.size(40, 40);
       },
       {350, 252, 40, 40}},
      {"leading and trailing are left and right",
       [](ConstraintMaker& m, auto&) {
         // Both edges are fixed and the width follows from them: 380 - 20 = 360.
         m.leading().equalToSuperview().offset(20);
         m.trailing().equalToSuperview().offset(-20);
         m.top().equalToSuperview();
         m.height().equalTo(30);
       },
       {20, 0, 360, 30}},
      {"centred with a fixed size",
       [](ConstraintMaker& m, auto&) {
         // The parent's centre is (200, 150); half of 200 x 30 is taken off to give the origin
         // (100, 135).
         m.center().equalToSuperview();
         m.size(200, 30);
       },
       {100, 135, 200, 30}},
      {"centre with an offset",
       [](ConstraintMaker& m, auto&) {
         // The offset moves the centre, not the left edge: 200 + 15 = 215, less half the width of
         // 100, gives 165.
         m.centerX().equalToSuperview().offset(15);
         m.top().equalToSuperview().offset(40);
         m.size(100, 20);
       },
       {165, 40, 100, 20}},
      {"width as a fraction of the parent",
       [](ConstraintMaker& m, auto&) {
         m.attributes({A::left, A::top}).equalToSuperview();
         m.width().equalToSuperview().multipliedBy(0.5);
         m.height().equalTo(10);
       },
       {0, 0, 200, 10}},
      {"a multiplier on a position: right edge at the parent's centre",
       [](ConstraintMaker& m, auto&) {
         m.attributes({A::left, A::top, A::bottom}).equalToSuperview();
         // The multiplier applies to the parent's right edge, 400 * 0.5 = 200. With left at 0 the
         // width becomes 200.
         m.right().equalToSuperview().multipliedBy(0.5);
       },
       {0, 0, 200, 300}},
      {"left edge at a sibling's right edge, top 5 below it",
       [](ConstraintMaker& m, auto& sibling) {
         // The sibling spans x 10 to 110 and y 20 to 70, so left is 110 + 8 = 118 and top 70 + 5 =
         // 75. The right edge at 390 leaves a width of 272.
         m.left().equalTo(sibling->anchor(A::right)).offset(8);
         m.top().equalTo(sibling->anchor(A::bottom)).offset(5);
         m.right().equalToSuperview().offset(-10);
         m.height().equalTo(20);
       },
       {118, 75, 272, 20}},
      {"same size and vertical centre as a sibling",
       [](ConstraintMaker& m, auto& sibling) {
         // Given a view instead of an anchor, `equalTo` pairs an attribute with the same one on
         // that view. The size becomes 100 x 50, the centre y 45 gives top 20, and right at 400
         // gives left 300.
         m.size().equalTo(sibling);
         m.centerY().equalTo(sibling);
         m.right().equalToSuperview();
       },
       {300, 20, 100, 50}},
      {"height as a multiple of a sibling's width",
       [](ConstraintMaker& m, auto& sibling) {
         m.attributes({A::left, A::top}).equalToSuperview();
         m.width().equalTo(10);
         // An anchor lets one dimension follow a different one: the sibling's width of 100 * 0.3
         // gives a height of 30.
         m.height().equalTo(sibling->anchor(A::width)).multipliedBy(0.3);
       },
       {0, 0, 10, 30}},
      {"centre and one edge give the size",
       [](ConstraintMaker& m, auto&) {
         // The centre at 200 and the left edge at 50 are half a width apart, so the width is 2 *
         // 150 = 300.
         m.centerX().equalToSuperview();
         m.left().equalToSuperview().offset(50);
         m.top().equalToSuperview();
         m.height().equalTo(1);
       },
       {50, 0, 300, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto root = makeRoot();
    auto sibling = std::make_shared<UIView>(CGRect{10, 20, 100, 50});
    // The starting frame shares no component with the expected rectangles, so a value the resolver
    // failed to set shows up as a mismatch.
    auto view = std::make_shared<UIView>(CGRect{1, 2, 3, 4});
    root->addSubview(sibling);
    root->addSubview(view);
    view->makeConstraints([&](ConstraintMaker& m) { c.build(m, sibling); });
    root->layoutIfNeeded();
    EXPECT_EQ(view->frame(), c.expected);
    // The streamed message is evaluated only when the expectation fails, that is when the list has
    // an entry, so `front()` isn't called on an empty list.
    EXPECT_TRUE(root->layoutWarnings().empty()) << root->layoutWarnings().front();
  }
}

TEST(UIKitLayout, SiblingsResolveInAnyOrderAndNestedViewsUseTheirParentsResolvedFrame) {
  auto root = makeRoot(390, 340);
  auto title = std::make_shared<UILabel>();
  auto content = std::make_shared<UIView>();
  auto inner = std::make_shared<UIView>();
  // The content is added (and constrained) before the title it hangs from.
  root->addSubview(content);
  root->addSubview(title);
  content->addSubview(inner);
  // The title has no constraints yet when its anchor is taken here. Its bottom is worked out
  // during layout: 20 + 30 = 50, which puts the content's top at 55 and its height at 330 - 55 =
  // 275.
  content->makeConstraints([&](ConstraintMaker& m) {
    m.left().equalToSuperview().offset(40);
    m.right().equalToSuperview().offset(-40);
    m.top().equalTo(title->anchor(A::bottom)).offset(5);
    m.bottom().equalToSuperview().offset(-10);
  });
  title->makeConstraints([&](ConstraintMaker& m) {
    m.centerX().equalToSuperview();
    m.top().equalToSuperview().offset(20);
    m.size(200, 30);
  });
  inner->makeConstraints([&](ConstraintMaker& m) {
    m.attributes({A::top, A::left}).equalToSuperview();
    // Half of the content's resolved width, 310 * 0.5 = 155. The content has to be resolved before
    // its children, since it starts out with no size.
    m.width().equalToSuperview().multipliedBy(0.5);
    m.height().equalTo(30);
  });
  root->layoutIfNeeded();
  EXPECT_EQ(title->frame(), (CGRect{95, 20, 200, 30}));
  EXPECT_EQ(content->frame(), (CGRect{40, 55, 310, 275}));
  // The origin is (0, 0) and not (40, 55) because a frame is relative to the direct superview.
  EXPECT_EQ(inner->frame(), (CGRect{0, 0, 155, 30}));
  EXPECT_TRUE(root->layoutWarnings().empty());

  // Layout is deterministic and idempotent.
  root->layoutIfNeeded();
  EXPECT_EQ(content->frame(), (CGRect{40, 55, 310, 275}));
}

TEST(UIKitLayout, RemakeReplacesAViewsConstraintsAndUpdateChangesTheirConstants) {
  auto root = makeRoot(200, 40);
  auto left = std::make_shared<UIView>();
  auto right = std::make_shared<UIView>();
  auto indicator = std::make_shared<UIView>();
  for (auto& v : {left, right, indicator}) root->addSubview(v);
  left->makeConstraints([&](ConstraintMaker& m) {
    m.attributes({A::left, A::top, A::bottom}).equalToSuperview();
    // An anchor with an empty view and `true` stands for the superview, here its centre at 200 / 2
    // = 100. The two tabs thus split the root into 0 to 100 and 100 to 200.
    m.right().equalTo(LayoutAnchor{{}, A::centerX, true});
  });
  right->makeConstraints([&](ConstraintMaker& m) {
    m.attributes({A::right, A::top, A::bottom}).equalToSuperview();
    m.left().equalTo(LayoutAnchor{{}, A::centerX, true});
  });
  auto under = [&](const std::shared_ptr<UIView>& tab) {
    // Remaking drops the previous set first. Adding instead would tie the indicator's edges to
    // both tabs at once, and those constraints contradict each other.
    indicator->remakeConstraints([&](ConstraintMaker& m) {
      m.attributes({A::left, A::right}).equalTo(tab);
      m.bottom().equalToSuperview();
      m.height().equalTo(2);
    });
  };
  under(left);
  root->layoutIfNeeded();
  EXPECT_EQ(indicator->frame(), (CGRect{0, 38, 100, 2}));
  under(right);
  root->layoutIfNeeded();
  EXPECT_EQ(indicator->frame(), (CGRect{100, 38, 100, 2}));
  // Left, right, bottom and height. Two calls of `under` would have left eight if the old ones had
  // stayed.
  EXPECT_EQ(indicator->constraints().size(), 4u);

  // The update finds the existing height constraint and changes its constant from 2 to 4. The
  // bottom stays at 40, so the top moves from 38 to 36 and the count doesn't grow.
  indicator->updateConstraints([](ConstraintMaker& m) { m.height().equalTo(4); });
  root->layoutIfNeeded();
  EXPECT_EQ(indicator->frame(), (CGRect{100, 36, 100, 4}));
  EXPECT_EQ(indicator->constraints().size(), 4u);
}

TEST(UIKitLayout, TextViewsTakeTheirIntrinsicSizeWhereNoConstraintFixesIt) {
  auto root = makeRoot(390, 340);
  auto version = std::make_shared<UILabel>();
  version->setText("5.2.0");  // 5 ASCII characters
  version->font = UIFont::systemFont(10);
  auto title = std::make_shared<UILabel>();
  title->setText("通行证AB");  // 3 CJK + 2 ASCII characters
  title->font = UIFont::boldSystemFont(20);
  auto button = std::make_shared<UIButton>();
  button->setTitle("OK");
  button->titleFont = UIFont::systemFont(10);
  // The insets add 5 + 5 = 10 to the width and 2 + 2 = 4 to the height of the button's intrinsic
  // size.
  button->contentEdgeInsets = {2, 5, 2, 5};
  // The element type is spelled out because labels and buttons have different pointer types, from
  // which a bare braced list can't deduce one.
  for (auto& v : std::vector<std::shared_ptr<UIView>>{version, title, button}) root->addSubview(v);

  // Two edges fix the position but no size. The intrinsic width and height fill the gap, and the
  // origin is found by going back from the right and bottom edges.
  version->makeConstraints([](ConstraintMaker& m) {
    m.bottom().equalToSuperview().offset(-8);
    m.right().equalToSuperview().offset(-10);
  });
  title->makeConstraints([](ConstraintMaker& m) {
    m.centerX().equalToSuperview();
    m.top().equalToSuperview();
  });
  button->makeConstraints([&](ConstraintMaker& m) {
    m.left().equalToSuperview();
    // This depends on the title's intrinsic height: the title starts at y 0, so its centre is half
    // that height, and the button's top is half the difference between the two heights.
    m.centerY().equalTo(title);
  });
  root->layoutIfNeeded();
  // Sizes as the font draws the texts (whole points, rounded up).
  const CGSize versionText = version->font.sizeOfText("5.2.0");
  const CGSize titleText = title->font.sizeOfText("通行证AB");
  const CGSize okText = button->titleFont.sizeOfText("OK");
  EXPECT_GT(versionText.width, 15);
  EXPECT_GT(titleText.width, 3 * 20);  // three Chinese characters and two letters
  EXPECT_EQ(version->frame(), (CGRect{390 - 10 - versionText.width, 340 - 8 - versionText.height,
                                      versionText.width, versionText.height}));
  EXPECT_DOUBLE_EQ(title->frame().width, titleText.width);
  EXPECT_DOUBLE_EQ(title->frame().height, titleText.height);
  // The insets and the title padding (6 above and below) around the title, centred on the title.
  const CGSize okSize{okText.width + 10, okText.height + 12 + 4};
  EXPECT_EQ(button->frame(),
            (CGRect{0, (titleText.height - okSize.height) / 2, okSize.width, okSize.height}));

  // A label constrained on one axis only takes its intrinsic size on the other.
  auto tip = std::make_shared<UILabel>(CGRect{0, 7, 0, 0});
  tip->setText("ab");
  tip->font = UIFont::systemFont(10);
  root->addSubview(tip);
  // Left and right give x 0 and width 390. Nothing constrains the vertical axis, so y keeps the 7
  // of the initial frame and the height comes from the text.
  tip->makeConstraints([](ConstraintMaker& m) {
    m.attributes({A::left, A::right}).equalToSuperview();
  });
  root->layoutIfNeeded();
  EXPECT_EQ(tip->frame(), (CGRect{0, 7, 390, tip->font.sizeOfText("ab").height}));

  // Several lines: one line per "\n", wrapped at the preferred width.
  UILabel lines;
  lines.font = UIFont::systemFont(10);
  // Zero means no limit on the number of lines.
  lines.numberOfLines = 0;
  lines.setText("aaaa\nbb");
  const CGSize line = lines.font.sizeOfText("aaaa");
  EXPECT_EQ(*lines.intrinsicContentSize(), (CGSize{line.width, 2 * line.height}));
  lines.preferredMaxLayoutWidth = line.width * 0.6;  // room for two or three of the four letters
  CGSize wrapped = *lines.intrinsicContentSize();
  EXPECT_LE(wrapped.width, std::ceil(lines.preferredMaxLayoutWidth));
  EXPECT_GT(wrapped.width, lines.preferredMaxLayoutWidth / 2);
  EXPECT_EQ(wrapped.height, 3 * line.height);  // the first line wraps once
  // The text still wraps into three lines at this width, but the limit caps the height at two.
  lines.numberOfLines = 2;
  wrapped = *lines.intrinsicContentSize();
  EXPECT_LE(wrapped.width, std::ceil(lines.preferredMaxLayoutWidth));
  EXPECT_EQ(wrapped.height, 2 * line.height);
}

TEST(UIKitLayout, UnresolvableAndConflictingConstraintsAreReportedAndLeaveTheFrameAsSet) {
  auto root = makeRoot();
  auto a = std::make_shared<UIView>(CGRect{5, 6, 70, 80});
  auto b = std::make_shared<UIView>(CGRect{100, 100, 10, 10});
  auto conflicted = std::make_shared<UIView>();
  auto orphanTarget = std::make_shared<UIView>();  // in no tree
  auto unconstrained = std::make_shared<UIView>(CGRect{7, 8, 9, 10});
  auto filling = std::make_shared<UIView>();
  filling->resizesWithSuperview = true;
  // The order matters for the cycle below: `a` comes before `b`, so resolving starts with `a`,
  // which waits for `b`.
  for (auto& v : std::vector<std::shared_ptr<UIView>>{a, b, conflicted, unconstrained, filling}) {
    root->addSubview(v);
  }
  // A cycle: a's left follows b's right and b's left follows a's right.
  a->makeConstraints([&](ConstraintMaker& m) { m.left().equalTo(b->anchor(A::right)); });
  b->makeConstraints([&](ConstraintMaker& m) { m.left().equalTo(a->anchor(A::right)); });
  conflicted->makeConstraints([&](ConstraintMaker& m) {
    m.attributes({A::left, A::top}).equalToSuperview();
    m.width().equalTo(50);
    m.width().equalTo(60);                                // conflicts: the first one stays
    m.height().equalTo(orphanTarget->anchor(A::height));  // outside the tree
  });
  {
    // Two owners hold this view, the local pointer and the root. Removing it drops the root's
    // share and leaving the block drops the other, after the constraint has been made.
    auto gone = std::make_shared<UIView>();
    root->addSubview(gone);
    unconstrained->makeConstraints([&](ConstraintMaker& m) { m.top().equalTo(gone); });
    gone->removeFromSuperview();
  }  // `gone` is destroyed: the constraint refers to nothing
  root->layoutIfNeeded();

  // The cycle is broken at the first wait: b keeps its frame, a follows it.
  EXPECT_EQ(b->frame(), (CGRect{100, 100, 10, 10}));
  // b's right edge is 100 + 10 = 110, which becomes a's left. The other three values of `a` have
  // no constraint and stay as set.
  EXPECT_EQ(a->frame(), (CGRect{110, 6, 70, 80}));
  // The width keeps the first constant, 50. The height constraint has no usable target, so the
  // height stays at its initial 0.
  EXPECT_EQ(conflicted->frame(), (CGRect{0, 0, 50, 0}));
  EXPECT_EQ(unconstrained->frame(), (CGRect{7, 8, 9, 10}));
  // This view has no constraints; `resizesWithSuperview` alone gives it the root's full bounds.
  EXPECT_EQ(filling->frame(), root->bounds());
  const auto& warnings = root->layoutWarnings();
  // Matches on a part of the text, so the order and number of warnings don't matter.
  auto mentions = [&](const std::string& text) {
    for (const auto& w : warnings) {
      if (w.find(text) != std::string::npos) return true;
    }
    return false;
  };
  // This comes from the cycle: b's left stays at 100 while a's right ends at 110 + 70 = 180. The
  // left constraint of `conflicted` is met at 0 and can't cause it.
  EXPECT_TRUE(mentions("UIView.left conflicts")) << warnings.size();
  EXPECT_TRUE(mentions("UIView.width conflicts with the other constraints (60 against 50)"));
  EXPECT_TRUE(mentions("UIView.height refers to a view that is gone or outside the tree"));
  EXPECT_TRUE(mentions("UIView.top refers to a view that is gone"));
}

TEST(UIKitLayout, ViewTreeOwnershipAndOrder) {
  auto root = makeRoot();
  auto a = std::make_shared<UIView>();
  auto b = std::make_shared<UIView>();
  auto c = std::make_shared<UIView>();
  root->addSubview(a);
  root->addSubview(b);
  // Index 0 is the back of the stack; later entries are further to the front, as the next call
  // shows by moving `c` to the end.
  root->insertSubview(c, 0);
  EXPECT_EQ(root->subviews(), (std::vector<std::shared_ptr<UIView>>{c, a, b}));
  root->bringSubviewToFront(c.get());
  EXPECT_EQ(root->subviews(), (std::vector<std::shared_ptr<UIView>>{a, b, c}));
  // Moving a view to another superview takes it out of the first.
  a->addSubview(b);
  EXPECT_EQ(root->subviews(), (std::vector<std::shared_ptr<UIView>>{a, c}));
  EXPECT_EQ(b->superview(), a.get());
  // A view cannot take its ancestor (or itself) as a subview.
  b->addSubview(root);
  b->addSubview(b);
  // Both calls are ignored. Parents own their children through shared pointers, so accepting
  // either would make a ring of owners that is never freed.
  EXPECT_TRUE(b->subviews().empty());
  // A subview outlives its superview only through its own owners; its back-pointer is cleared.
  std::weak_ptr<UIView> weakA = a;
  root->subviews();
  c->tag = 7;
  EXPECT_EQ(root->viewWithTag(7), c.get());
  a.reset();
  EXPECT_FALSE(weakA.expired());  // root still owns it
  // The front entry is `a`, and the root is its last owner after the reset, so removal destroys
  // it. `b` survives through the local pointer.
  root->subviews().front()->removeFromSuperview();
  EXPECT_TRUE(weakA.expired());
  EXPECT_EQ(b->superview(), nullptr);
}

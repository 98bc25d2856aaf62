// Tree values: construction, accessors, sharing, and release of very deep trees.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Grammar/Abs.hpp"
#include "Grammar/AbsSlots.hpp"

namespace {

using namespace Grammar;

// Under the address sanitizer the slots of nodes and identifiers are checked as the memory of
// their own allocations would be: a read of a freed node or identifier, or one past the end of
// the slot of one in use, is reported where it happens. Identifiers of each size of slot, and
// one too long for a slot.
TEST(AbsNodeDeathTest, SlotsAreCheckedUnderTheAddressSanitizer) {
#if !GRAMMAR_SLOT_CHECKS
  GTEST_SKIP() << "slots are checked under the address sanitizer only";
#else
  auto readByte = [](const char* p) {
    volatile char byte = *p;
    (void)byte;
  };
  for (std::size_t n : {std::size_t{3}, std::size_t{20}, std::size_t{60}}) {
    // The bytes that the identifier's slot holds after its header.
    std::size_t room = detail::withIdentSlot(
        n, [n](auto slot) { return slot == 0 ? n : slot - sizeof(detail::IdentRep); });
    const char* freedRep = room == n ? "heap-use-after-free" : "use-after-poison";
    const char* node;
    const char* text;
    {
      Exp e = EId(std::string(n, 'x'));
      node = reinterpret_cast<const char*>(e.node());
      text = e.node()->named.ident->data();
      readByte(node + sizeof(detail::ExpNode) - 1);
      readByte(text + room - 1);
      EXPECT_DEATH(readByte(node + sizeof(detail::ExpNode)), "use-after-poison") << n;
      EXPECT_DEATH(readByte(text + room), "use-after-poison|heap-buffer-overflow") << n;
    }
    EXPECT_DEATH(readByte(node), "use-after-poison") << n;
    EXPECT_DEATH(readByte(text), freedRep) << n;
  }
#endif
}

#if GRAMMAR_SLOT_CHECKS
// Trees that a program keeps to its end in an object made before its first tree.
std::vector<Exp> keptToTheEnd;
#endif

// The leak checker cannot see into the pools' chunks: under the address sanitizer a process
// that ends with slots still in use says how many, and fails.
TEST(AbsNodeDeathTest, SlotsLeftInUseAtExitAreReported) {
#if !GRAMMAR_SLOT_CHECKS
  GTEST_SKIP() << "slots are counted under the address sanitizer only";
#else
  EXPECT_DEATH(
      {
        // Five nodes and a short identifier in node slots, a longer identifier in a text slot.
        (void)detail::takeNode(EAdd(EApp(EId("x"), EId(std::string(20, 'y'))), EInt(1)));
        std::exit(0);
      },
      "6 node and 1 text slots still in use at exit");
  // Freed before the end, the same tree leaves nothing behind.
  EXPECT_EXIT(
      {
        { Exp freed = EAdd(EApp(EId("x"), EId(std::string(20, 'y'))), EInt(1)); }
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
  // So does the same tree kept in a static object, which exit destroys.
  EXPECT_EXIT(
      {
        keptToTheEnd.push_back(EAdd(EApp(EId("x"), EId(std::string(20, 'y'))), EInt(1)));
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
#endif
}

TEST(AbsNode, AccessorsGiveTheFieldsBack) {
  Exp sum = EAdd(EInt(1), EId("x"));
  ASSERT_EQ(sum.kind(), ExpKind::EAdd);
  EXPECT_EQ(sum.left().kind(), ExpKind::EInt);
  EXPECT_EQ(sum.left().smallInteger(), 1);
  EXPECT_EQ(sum.right().identText(), "x");
  Exp abs = EAbs("f", EApp(EId("f"), EInt(10)));
  EXPECT_EQ(abs.kind(), ExpKind::EAbs);
  EXPECT_EQ(abs.ident().text(), "f");
  EXPECT_EQ(abs.body().kind(), ExpKind::EApp);
}

TEST(AbsNode, IntegersOfAnySizeAndSign) {
  mpz_class big("-123456789012345678901234567890");
  Exp e = EInt(big);
  EXPECT_EQ(e.integer(), big);
  EXPECT_FALSE(e.smallInteger().has_value());
  EXPECT_EQ(EInt(mpz_class(-5)).smallInteger(), -5);
  EXPECT_EQ(EInt(std::int64_t{INT64_MIN}).integer(), mpz_class("-9223372036854775808"));
  EXPECT_EQ(Exp().kind(), ExpKind::EInt);
  EXPECT_EQ(Exp().integer(), 0);
}

// A big literal keeps only its digits; it is the same value as one made from a number, and it
// orders among small values, values made from numbers and other literals by its value.
TEST(AbsNode, BigLiteralsKeepTheirDigits) {
  std::string digits = "123456789012345678901234567890";
  Exp kept = detail::digitsIntegerExp(digits);
  Exp plain = EInt(mpz_class(digits));
  EXPECT_EQ(detail::bigDigits(kept.node()), digits);
  EXPECT_EQ(detail::bigDigits(plain.node()), "");
  EXPECT_FALSE(kept.smallInteger().has_value());
  EXPECT_EQ(kept.integer(), plain.integer());
  EXPECT_EQ(kept, plain);
  EXPECT_EQ(textForm(kept), "EInt " + digits);
  EXPECT_EQ(textForm(plain), "EInt " + digits);

  // Nineteen digits within 63 bits are a small integer; one more is not.
  EXPECT_EQ(detail::digitsIntegerExp("9223372036854775807").smallInteger(), INT64_MAX);
  EXPECT_FALSE(detail::digitsIntegerExp("9223372036854775808").smallInteger().has_value());
  EXPECT_EQ(detail::digitsIntegerExp("9223372036854775808").integer(),
            mpz_class("9223372036854775808"));
  EXPECT_EQ(detail::digitsIntegerExp("42").smallInteger(), 42);

  // Ascending values, each written both ways where it can be: every pair orders as its values.
  const std::string ascending[] = {"-99999999999999999999999",
                                   "-5",
                                   "0",
                                   "9223372036854775807",
                                   "9223372036854775808",
                                   "9999999999999999999",
                                   "10000000000000000000",
                                   "123456789012345678901234567890",
                                   "123456789012345678901234567891",
                                   "2" + std::string(40, '0')};
  std::vector<Exp> values;
  for (const std::string& text : ascending) {
    values.push_back(EInt(mpz_class(text)));
    if (text[0] != '-') values.push_back(detail::digitsIntegerExp(text));
  }
  for (const Exp& x : values)
    for (const Exp& y : values)
      EXPECT_EQ(compare(x, y), cmp(x.integer(), y.integer()) <=> 0)
          << x.integer().get_str() << " against " << y.integer().get_str();
}

// Pools leave their cleared tables to the next pool of their thread. A pool that outlives the
// thread's spare tables (here one destroyed after them as the thread ends) neither takes nor
// leaves any, and what it gave out stays valid; pools one after another see clean tables.
TEST(AbsNode, PoolsShareTheirThreadsSpareTablesSafely) {
  Exp kept;
  std::thread([&kept] {
    thread_local std::optional<IdentPool> late;  // made before the spare: destroyed after it
    late.emplace();
    for (int round = 0; round < 3; ++round) {
      IdentPool pool;  // takes the tables the one before left
      EXPECT_EQ(pool.identExpOf("x").identText(), "x");
      EXPECT_EQ(pool.integerExp(7 + round).smallInteger(), 7 + round);
      EXPECT_EQ(pool.integerExp(7).smallInteger(), 7);
    }
    kept = EAdd(late->identExpOf("late"), late->integerExp(5));
  }).join();
  EXPECT_EQ(kept.left().identText(), "late");
  EXPECT_EQ(kept.right().smallInteger(), 5);
}

TEST(AbsNode, IdentsFromPlainTextAndPool) {
  Ident a = "abc";
  Ident b(std::string("abc"));
  EXPECT_EQ(a.text(), b.text());
  EXPECT_EQ(Ident().text(), "");
  IdentPool pool;
  Ident c = pool.get("x");
  Ident d = pool.get("x");
  EXPECT_EQ(c.text(), "x");
  EXPECT_EQ(d.text(), "x");
  for (int i = 0; i < 5000; ++i)
    EXPECT_EQ(pool.get(std::to_string(i)).text(), std::to_string(i));
  EXPECT_EQ(pool.get("4999").text(), "4999");
}

// Texts of every length around the sizes that identifiers are kept in keep every byte, whether
// made on their own or through a pool, and a pool tells apart texts that differ in one byte.
TEST(AbsNode, IdentsOfEveryLengthKeepTheirText) {
  IdentPool pool;
  for (std::size_t n = 0; n <= 72; ++n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i)
      text.push_back(static_cast<char>('!' + (i * 7 + n) % 90));
    EXPECT_EQ(Ident(text).text(), text) << n;
    EXPECT_EQ(pool.get(text).text(), text) << n;
    EXPECT_EQ(pool.identExpOf(text).identText(), text) << n;
    for (std::size_t at = 0; at < n; ++at) {
      std::string other = text;
      other[at] = '~';
      EXPECT_NE(pool.identExpOf(other).node(), pool.identExpOf(text).node()) << n << " " << at;
      EXPECT_EQ(pool.identExpOf(other).identText(), other) << n << " " << at;
    }
  }
}

// Identifiers from a pool stay valid after the pool is gone, and dropping them while the pool
// lives frees nothing the pool still hands out.
TEST(AbsNode, PooledIdentsOutliveThePool) {
  Exp kept;
  {
    IdentPool pool;
    { Exp dropped = EId(pool.get("shared")); }
    kept = EApp(EId(pool.get("shared")), EAbs(pool.get("shared"), EId(pool.get("other"))));
    Ident copy = pool.get("shared");
    Ident copyOfCopy = copy;
    EXPECT_EQ(copyOfCopy.text(), "shared");
  }
  EXPECT_EQ(kept.left().identText(), "shared");
  EXPECT_EQ(kept.right().ident().text(), "shared");
  EXPECT_EQ(kept.right().body().identText(), "other");
}

// Shared leaves: one EId node per identifier and one EInt node per small value, valid after
// the pool is gone however the trees that hold them are copied and dropped.
TEST(AbsNode, PooledLeavesAreSharedAndOutliveThePool) {
  Exp tree;
  {
    IdentPool pool;
    Exp a = pool.identExp(pool.get("a"));
    Exp b = pool.identExp(pool.get("a"));
    EXPECT_EQ(a.node(), b.node());
    Exp one = pool.integerExp(1);
    EXPECT_EQ(one.node(), pool.integerExp(1).node());
    EXPECT_EQ(pool.integerExp(5000).smallInteger(), 5000);
    EXPECT_EQ(pool.integerExp(-3).smallInteger(), -3);
    { Exp dropped = EAdd(pool.identExp(pool.get("a")), pool.integerExp(7)); }
    tree = EApp(std::move(a), EAdd(std::move(b), std::move(one)));
    Exp unused = pool.identExp(pool.get("never kept"));
    Exp foreign = pool.identExp(Ident("not from the pool"));
    EXPECT_EQ(foreign.identText(), "not from the pool");
  }
  EXPECT_EQ(tree.left().identText(), "a");
  EXPECT_EQ(tree.right().left().identText(), "a");
  EXPECT_EQ(tree.right().right().smallInteger(), 1);
}

// The pool tells texts apart by their first eight bytes and length where it can, and by all
// their bytes where it must: texts that agree on a prefix, differ only past the eighth byte or
// in a zero byte, or fill a whole number of words stay apart, and each keeps one EId.
TEST(AbsNode, PoolKeepsTextsApartAndSharesEachOnce) {
  using namespace std::string_view_literals;
  const std::vector<std::string_view> texts = {
      "a"sv,
      "a\0"sv,
      "\0"sv,
      "ab"sv,
      "abc"sv,
      "abcd"sv,
      "abcde"sv,
      "abcdefg"sv,
      "abcdefgh"sv,
      "abcdefgh\0"sv,
      "abcdefghi"sv,
      "abcdefghj"sv,
      "bbcdefghi"sv,
      "abcdefghabcdefgh"sv,
      "abcdefghabcdefgi"sv,
      "x\xc3\xa9"sv,
      "\xff\xfe"sv,
      "a'b_9"sv,
  };
  Exp kept;
  {
    IdentPool pool;
    std::vector<Exp> first;
    for (std::string_view t : texts)
      first.push_back(pool.identExpOf(t));
    for (int i = 0; i < 3000; ++i)  // grows the table past its first size
      EXPECT_EQ(pool.identExpOf("name" + std::to_string(i)).identText(),
                "name" + std::to_string(i));
    for (std::size_t i = 0; i < texts.size(); ++i) {
      EXPECT_EQ(first[i].identText(), texts[i]);
      EXPECT_EQ(pool.identExpOf(texts[i]).node(), first[i].node()) << i;
      EXPECT_EQ(pool.identExp(pool.get(texts[i])).node(), first[i].node()) << i;
      EXPECT_EQ(pool.get(texts[i]).text(), texts[i]);
    }
    EXPECT_EQ(pool.identExpOf("").identText(), "");
    kept = EApp(first[9], pool.identExpOf(texts[9]));
  }
  EXPECT_EQ(kept.left().node(), kept.right().node());
  EXPECT_EQ(kept.left().identText(), "abcdefgh\0"sv);
}

// A text read in whole words (the bytes after it in the buffer not its own) is the same
// identifier as its plain copy, whichever comes first, and texts one byte apart stay apart.
TEST(AbsNode, PaddedTextsMeetTheirPlainCopies) {
  IdentPool pool;
  for (std::size_t n = 1; n <= 20; ++n) {
    for (int plainFirst = 0; plainFirst < 2; ++plainFirst) {
      std::string buffer(n + 32, '~');  // what follows the text differs from both texts
      for (std::size_t i = 0; i < n; ++i)
        buffer[i] =
            static_cast<char>('a' + (i * 7 + n + static_cast<std::size_t>(plainFirst)) % 26);
      std::string_view padded(buffer.data(), n);
      std::string plain(padded);
      std::string neighbour = plain;
      neighbour.back() = '_';
      Exp a = plainFirst ? pool.identExpOf(plain) : pool.identExpOf(padded, IdentPool::Padded{});
      Exp b = plainFirst ? pool.identExpOf(padded, IdentPool::Padded{}) : pool.identExpOf(plain);
      EXPECT_EQ(a.node(), b.node()) << n;
      EXPECT_EQ(a.identText(), plain) << n;
      EXPECT_EQ(pool.identExp(pool.get(plain)).node(), a.node()) << n;
      std::string nextBuffer = neighbour + std::string(32, '~');
      Exp c = pool.identExpOf(std::string_view(nextBuffer.data(), n), IdentPool::Padded{});
      EXPECT_NE(c.node(), a.node()) << n;
      EXPECT_EQ(c.identText(), neighbour) << n;
    }
  }
}

TEST(AbsNode, SharedSubtreesOutliveTheirParents) {
  Exp leaf = EId("x");
  Exp shared = EApp(leaf, leaf);
  {
    Exp parent = EAdd(shared, shared);
    Exp copy = parent;
  }
  EXPECT_EQ(shared.left().identText(), "x");
}

// Each shape is ten million or a million levels deep: freeing must not recurse.
TEST(AbsNode, DeepTreesAreFreedWithoutRecursion) {
  {
    Exp sum = EId("x0");
    for (int i = 0; i < 10'000'000; ++i)
      sum = EAdd(std::move(sum), EInt(i));
  }
  {
    Exp app = EId("x");
    for (int i = 0; i < 1'000'000; ++i)
      app = EApp(EId("f"), std::move(app));
  }
  {
    Exp abs = EId("x");
    for (int i = 0; i < 1'000'000; ++i)
      abs = EAbs("x", std::move(abs));
  }
  {
    // Both children deep: a balanced-then-deep mix exercises the parking of second children.
    Exp left = EId("l");
    Exp right = EId("r");
    for (int i = 0; i < 1'000'000; ++i) {
      left = ESub(std::move(left), EId("a"));
      right = EApp(EId("b"), std::move(right));
    }
    Exp both = EAdd(std::move(left), std::move(right));
  }
}

// Trees made on one thread may be shared with and freed on others, and threads may end while
// trees they made are still alive.
TEST(AbsNode, TreesCrossThreads) {
  std::vector<Exp> made(8);
  {
    std::vector<std::thread> makers;
    for (int t = 0; t < 8; ++t) {
      makers.emplace_back([&made, t] {
        // Identifiers of each size they are kept in, besides the nodes.
        const std::string names[] = {"x", std::string(20, 'm'), std::string(40, 'l')};
        Exp e = EId("x");
        for (int i = 0; i < 100'000; ++i)
          e = EApp(std::move(e), i % 2 ? EInt(i + t) : EId(names[i / 2 % 3]));
        made[static_cast<std::size_t>(t)] = std::move(e);
      });
    }
    for (std::thread& m : makers)
      m.join();
  }
  std::vector<std::thread> freers;
  for (int t = 0; t < 8; ++t) {
    freers.emplace_back([&made, t] {
      Exp copy = made[static_cast<std::size_t>(t)];
      EXPECT_EQ(copy.kind(), ExpKind::EApp);
      made[static_cast<std::size_t>(t)] = Exp();
      Exp more = EAdd(copy, copy);  // reuses slots freed here or by ended threads
    });
  }
  for (std::thread& f : freers)
    f.join();
}

}  // namespace

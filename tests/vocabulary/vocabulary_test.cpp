/*
 * Pins down what the interface header promises: its name and value lookups, how it decodes data
 * type words and counts elements, and how its records are laid out. The lookup tests compare
 * literal tables with the header's functions, then scan whole ranges of values to catch entries
 * the tables leave out. The layout test needs a second compiler's view, so it calls functions
 * built as C in header_c.c and compares their answers with what C++ computes here.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "orv/orv.h"

extern "C" {
// Repeated by hand from header_c.c. C linkage carries no parameter types in the symbol, so a
// signature changed on one side only would still link; change both together.
int orv_c_lookups_agree(void);
size_t orv_c_layout(size_t* out);
uint64_t orv_c_shape_field(orv_shape shape, unsigned field);
uint32_t orv_c_dim3_field(orv_dim3 dim, unsigned field);
}

namespace {

TEST(Header, UsableFromC) { EXPECT_EQ(orv_c_lookups_agree(), 1); }

struct NameCase {
    int32_t value;
    const char* name;
};

// Identifiers run from 0 to 31, and the sentinels at -1 and 32 have names too. Anything beyond
// gives an empty string, not null: EXPECT_STREQ tells the two apart.
TEST(NameLookups, FunctionNames) {
    const NameCase cases[] = {{2, "orvCreateBuffer"},
                              {-1, "_FUNCTION_INVALID"},
                              {32, "_FUNCTION_CNT"},
                              {0, "orvGetRuntimeProperty"},
                              {31, "orvFinalizeCommand"},
                              {-2, ""},
                              {33, ""},
                              {INT32_MIN, ""}};
    for (const auto& c : cases) EXPECT_STREQ(orvGetFuncName(c.value), c.name) << c.value;
}

TEST(NameLookups, PropertyNames) {
    const NameCase cases[] = {{0, "Name"},
                              {30, "ElapsedTime"},
                              {-1, "_PROPERTY_INVALID"},
                              {45, "_PROPERTY_CNT"},
                              {44, "MemoryUtilization"},
                              {46, ""},
                              {-2, ""}};
    for (const auto& c : cases) EXPECT_STREQ(orvGetPropName(c.value), c.name) << c.value;
}

// Statuses are sparse: -20 and -32 are gaps inside the range, -89 lies just below InvalidSystem,
// and 4 has a name although it is a length.
TEST(NameLookups, StatusNames) {
    const NameCase cases[] = {{0, "Success"},
                              {-81, "InvalidBuffer"},
                              {4, "STATUS_PREFIX_LEN"},
                              {-88, "InvalidSystem"},
                              {-14, "ExecStatusErrorForEventsInWaitList"},
                              {-20, ""},
                              {-32, ""},
                              {1, ""},
                              {-89, ""}};
    for (const auto& c : cases) EXPECT_STREQ(orvGetStatusName(c.value), c.name) << c.value;
}

TEST(NameLookups, ValuesFromNames) {
    EXPECT_EQ(orvGetFuncEnum("orvGetEventProperty"), 14);
    EXPECT_EQ(orvGetFuncEnum("orvReleaseKernel"), -1);  // exported, but without an identifier
    EXPECT_EQ(orvGetFuncEnum("FUNCTION_CNT"), -1);      // sentinels cannot be found by name
    EXPECT_EQ(orvGetPropEnum("Keys"), 11);
    // Lookups are case-sensitive: "Keys" is found and "keys" is not.
    EXPECT_EQ(orvGetPropEnum("keys"), -1);
    EXPECT_EQ(orvGetPropEnum(""), -1);
    EXPECT_EQ(orvGetPropEnum("PROPERTY_CNT"), -1);
    EXPECT_EQ(orvGetPropEnum(nullptr), -1);
    EXPECT_EQ(orvGetStatusEnum("Success"), 0);
    EXPECT_EQ(orvGetStatusEnum("STATUS_PREFIX_LEN"), 4);
    EXPECT_EQ(orvGetStatusEnum("InvalidValue"), ORV_InvalidValue);
    // The cast gives the null the same type as the literals; a bare nullptr would stop the list's
    // element type from being deduced.
    for (const char* unknown :
         {"NoSuchStatus", "Invalidbuffer", "", static_cast<const char*>(nullptr)}) {
        // A failed status lookup gives 1, not the -1 of the other two lookups, because statuses
        // occupy the negative numbers. A test for `< 0` therefore does not notice it.
        EXPECT_EQ(orvGetStatusEnum(unknown), 1) << (unknown ? unknown : "(null)");
        EXPECT_STREQ(orvGetStatusName(1), "") << "1 is no status";
    }
}

// Every enumerator's name leads back to its value, so the lists cannot drift.
TEST(NameLookups, RoundTripEveryEnumerator) {
    // The bounds are the sentinels, so an enumerator added before them is covered without touching
    // the test.
    for (int32_t f = 0; f < ORV_FUNCTION_CNT; ++f) EXPECT_EQ(orvGetFuncEnum(orvGetFuncName(f)), f);
    for (int32_t p = 0; p < ORV_PROPERTY_CNT; ++p) EXPECT_EQ(orvGetPropEnum(orvGetPropName(p)), p);
    int statuses = 0;
    // The window reaches past both ends of the named values, -88 and 4; a status numbered outside
    // it would go unchecked.
    for (int32_t s = -100; s <= 10; ++s) {
        const char* name = orvGetStatusName(s);
        if (*name == '\0') continue;
        ++statuses;
        EXPECT_EQ(orvGetStatusEnum(name), s) << name;
    }
    // Unnamed values are skipped above, so a status that lost its name would pass unnoticed
    // without this count. It includes Success and STATUS_PREFIX_LEN, and has to change whenever a
    // status is added.
    EXPECT_EQ(statuses, 68);
}

// Literals catch a renumbering, which the round trip would accept as long as names and values
// moved together.
TEST(NameLookups, StatusValuesAreTheOpenClOnes) {
    EXPECT_EQ(ORV_InvalidValue, -30);
    EXPECT_EQ(ORV_InvalidGlobalWorkSize, -63);
    EXPECT_EQ(ORV_InvalidProperty, -64);
    EXPECT_EQ(ORV_MaxSizeRestrictionExceeded, -72);
    EXPECT_EQ(ORV_InvalidStream, -87);
    EXPECT_EQ(ORV_OutOfHostMemory, -6);
}

struct SizeCase {
    uint32_t word;
    uint32_t bits;
};

// Size follows the base type under the flags: Block_8 is 33, flag 32 plus base 1 (F32), hence 32
// bits. Bases without a type, such as 20, give 0, and a bit above the flags, 0x100, changes
// nothing.
TEST(DataTypes, SizeBitsByBaseType) {
    const SizeCase cases[] = {{ORV_DataType_F32, 32},
                              {ORV_DataType_U4, 4},
                              {ORV_DataType_Undefined, 0},
                              {20, 0},
                              {31, 0},
                              {ORV_DataType_Block_8, 32},
                              {ORV_DataType_Block_16, 16},
                              {ORV_DataType_Block_32, 16},
                              {64 | ORV_DataType_F64, 64},
                              {ORV_DataType_Bool, 8},
                              {ORV_DataType_I4, 4},
                              {0x100 | ORV_DataType_I16, 16}};
    for (const auto& c : cases) EXPECT_EQ(orvGetDataTypeSizeBits(c.word), c.bits) << c.word;
}

// Names match the whole word, not its base: 65 is 64 | 1 and has no name, although 1 is F32.
TEST(DataTypes, BaseFlagsAndNames) {
    EXPECT_EQ(orvGetDataType(ORV_DataType_Block_16), 2u);
    EXPECT_EQ(orvGetDataTypeFlags(ORV_DataType_Block_16), 32u);
    EXPECT_EQ(orvGetDataTypeFlags(64 | 3), 64u);
    EXPECT_STREQ(orvGetDataTypeName(33), "Block_8");
    EXPECT_STREQ(orvGetDataTypeName(1), "F32");
    EXPECT_STREQ(orvGetDataTypeName(96), "Flags_Mask");
    EXPECT_STREQ(orvGetDataTypeName(65), "");
    EXPECT_STREQ(orvGetDataTypeName(20), "");
    EXPECT_STREQ(orvGetDataTypeName(-1), "");
}

TEST(Shapes, ElementCount) {
    orv_shape shape{};
    // Filling every extent with 7 exposes a read past the rank: at rank 2 the answer must be 3 * 5
    // = 15, with no factor of 7. Rank 0 is the empty product, 1.
    for (auto& e : shape.extents) e = 7;
    shape.rank = 0;
    EXPECT_EQ(orvGetNumElements(&shape), 1u);
    shape.rank = 2;
    shape.extents[0] = 3;
    shape.extents[1] = 5;
    EXPECT_EQ(orvGetNumElements(&shape), 15u);
    shape.rank = 8;
    EXPECT_EQ(orvGetNumElements(&shape), 15u * 7 * 7 * 7 * 7 * 7 * 7);
    shape.rank = 200;  // all eight extents
    EXPECT_EQ(orvGetNumElements(&shape), 15u * 7 * 7 * 7 * 7 * 7 * 7);
}

// The header's static assertions fix the records' sizes in each language; here the C and C++
// compilers must agree on every field's place, and a record passed by value from C++ must
// arrive whole in C.
TEST(Shapes, RecordLayoutIsTheSameInCAndCpp) {
    // Entries are matched by position, so this order must be that of the writes in orv_c_layout.
    const std::vector<std::pair<const char*, size_t>> cpp = {
        {"sizeof(orv_shape)", sizeof(orv_shape)},
        {"orv_shape.dataType", offsetof(orv_shape, dataType)},
        {"orv_shape.rank", offsetof(orv_shape, rank)},
        {"orv_shape.extents", offsetof(orv_shape, extents)},
        {"orv_shape.reserved", offsetof(orv_shape, reserved)},
        {"sizeof(orv_dim3)", sizeof(orv_dim3)},
        {"orv_dim3.x", offsetof(orv_dim3, x)},
        {"orv_dim3.y", offsetof(orv_dim3, y)},
        {"orv_dim3.z", offsetof(orv_dim3, z)}};
    // orv_c_layout takes no capacity, so the array must have room for everything it writes; nine
    // slots are used now.
    size_t c[16] = {};
    ASSERT_EQ(orv_c_layout(c), cpp.size());
    for (size_t i = 0; i < cpp.size(); ++i) EXPECT_EQ(c[i], cpp[i].second) << cpp[i].first;

    // Every field gets a different value, so a swapped or shifted field cannot read back correctly
    // by chance.
    orv_shape shape{};
    shape.dataType = 0x11;
    shape.rank = 0x22;
    for (unsigned i = 0; i < ORV_MAX_RANK; ++i) {
        shape.extents[i] = 0x1000 + i;
        shape.reserved[i] = 0x2000 + i;
    }
    EXPECT_EQ(orv_c_shape_field(shape, 0), 0x11u);
    EXPECT_EQ(orv_c_shape_field(shape, 1), 0x22u);
    // The C reader numbers extents from 2 and reserved words from 10, which relies on eight
    // extents. For i = 3, field 5 must give 0x1003 and field 13 must give 0x2003.
    for (unsigned i = 0; i < ORV_MAX_RANK; ++i) {
        EXPECT_EQ(orv_c_shape_field(shape, 2 + i), 0x1000u + i) << "extent " << i;
        EXPECT_EQ(orv_c_shape_field(shape, 10 + i), 0x2000u + i) << "reserved word " << i;
    }
    orv_dim3 dim;
    dim.x = 7;
    dim.y = 8;
    dim.z = 9;
    EXPECT_EQ(orv_c_dim3_field(dim, 0), 7u);
    EXPECT_EQ(orv_c_dim3_field(dim, 1), 8u);
    EXPECT_EQ(orv_c_dim3_field(dim, 2), 9u);
}

}  // namespace

/* The interface header compiles as C11, its lookups work from C, and its records look the
   same from C as from C++. */
#include "orv/orv.h"

int orv_c_lookups_agree(void) {
    orv_shape shape = {ORV_DataType_F32, 1, {3}, {0}};
    orv_dim3 grid = {1, 2, 3};
    orvCreateBuffer_fn create = 0;
    (void)create;
    return orvGetFuncEnum(orvGetFuncName(OF_orvRunSchedule)) == OF_orvRunSchedule &&
           orvGetStatusEnum("InvalidBuffer") == ORV_InvalidBuffer &&
           orvGetNumElements(&shape) == 3 && grid.z == 3 &&
           strcmp(orvGetDataTypeName(ORV_DataType_Block_8), "Block_8") == 0;
}

/* Where the C compiler puts each field of the records passed by value, in the order of
   orv_c_layout's table in the test. */
size_t orv_c_layout(size_t* out) {
    size_t n = 0;
    out[n++] = sizeof(orv_shape);
    out[n++] = offsetof(orv_shape, dataType);
    out[n++] = offsetof(orv_shape, rank);
    out[n++] = offsetof(orv_shape, extents);
    out[n++] = offsetof(orv_shape, reserved);
    out[n++] = sizeof(orv_dim3);
    out[n++] = offsetof(orv_dim3, x);
    out[n++] = offsetof(orv_dim3, y);
    out[n++] = offsetof(orv_dim3, z);
    return n;
}

/* Records handed over by value from C++, read field by field in C. */
uint64_t orv_c_shape_field(orv_shape shape, unsigned field) {
    if (field == 0) return shape.dataType;
    if (field == 1) return shape.rank;
    if (field < 10) return shape.extents[field - 2];
    return shape.reserved[field - 10];
}

uint32_t orv_c_dim3_field(orv_dim3 dim, unsigned field) {
    return field == 0 ? dim.x : field == 1 ? dim.y : dim.z;
}

/* The interface header compiles as C11 and its lookups work from C. */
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

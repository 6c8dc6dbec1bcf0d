/*
 * One list per enumeration of the plugin interface. Each list is the only place where an
 * enumerator's name and value are written: orv.h expands it into the enumeration, its name
 * table and its lookups. Entries are (full enumerator name, value) and stand in ascending
 * order of value, which is the order in which the lookups search.
 */
#ifndef ORV_ORV_LISTS_H
#define ORV_ORV_LISTS_H

/* Supplies the enumerators of the plugin interface as macros that call a caller-supplied X once
   per entry, so one edit to a list reaches each expansion of it. Nothing separates the entries, so
   X must bring its own comma or semicolon, and it takes two arguments here but three for the data
   types, where the element size is added. Backslashes join a list into one line, so a // comment
   inside it would swallow the entries that follow. Status values have gaps, such as -79 to -73,
   and the closing 4, the length of "ORV_", is expanded like the rest without being a status. */
#define ORV_STATUS_LIST(X)                                                                     \
    X(ORV_InvalidSystem, -88)                                                                  \
    X(ORV_InvalidStream, -87)                                                                  \
    X(ORV_InvalidSchedule, -86)                                                                \
    X(ORV_InvalidRuntime, -85)                                                                 \
    X(ORV_InvalidLibrary, -84)                                                                 \
    X(ORV_InvalidDevice, -83)                                                                  \
    X(ORV_InvalidCommand, -82)                                                                 \
    X(ORV_InvalidBuffer, -81)                                                                  \
    X(ORV_InvalidObject, -80)                                                                  \
    X(ORV_MaxSizeRestrictionExceeded, -72)                                                     \
    X(ORV_InvalidSpecId, -71)                                                                  \
    X(ORV_InvalidDeviceQueue, -70)                                                             \
    X(ORV_InvalidCompilerOptions, -66)                                                         \
    X(ORV_InvalidImageDescriptor, -65)                                                         \
    X(ORV_InvalidProperty, -64)                                                                \
    X(ORV_InvalidGlobalWorkSize, -63)                                                          \
    X(ORV_InvalidMipLevel, -62)                                                                \
    X(ORV_InvalidBufferSize, -61)                                                              \
    X(ORV_InvalidGlObject, -60)                                                                \
    X(ORV_InvalidOperation, -59)                                                               \
    X(ORV_InvalidEvent, -58)                                                                   \
    X(ORV_InvalidEventWaitList, -57)                                                           \
    X(ORV_InvalidGlobalOffset, -56)                                                            \
    X(ORV_InvalidWorkItemSize, -55)                                                            \
    X(ORV_InvalidWorkGroupSize, -54)                                                           \
    X(ORV_InvalidWorkDimension, -53)                                                           \
    X(ORV_InvalidKernelArgs, -52)                                                              \
    X(ORV_InvalidArgSize, -51)                                                                 \
    X(ORV_InvalidArgValue, -50)                                                                \
    X(ORV_InvalidArgIndex, -49)                                                                \
    X(ORV_InvalidKernel, -48)                                                                  \
    X(ORV_InvalidKernelDefinition, -47)                                                        \
    X(ORV_InvalidKernelName, -46)                                                              \
    X(ORV_InvalidProgramExecutable, -45)                                                       \
    X(ORV_InvalidProgram, -44)                                                                 \
    X(ORV_InvalidBuildOptions, -43)                                                            \
    X(ORV_InvalidBinary, -42)                                                                  \
    X(ORV_InvalidSampler, -41)                                                                 \
    X(ORV_InvalidImageSize, -40)                                                               \
    X(ORV_InvalidImageFormatDescriptor, -39)                                                   \
    X(ORV_InvalidMemObject, -38)                                                               \
    X(ORV_InvalidHostPtr, -37)                                                                 \
    X(ORV_InvalidCommandQueue, -36)                                                            \
    X(ORV_InvalidQueueProperties, -35)                                                         \
    X(ORV_InvalidContext, -34)                                                                 \
    X(ORV_InvalidDeviceType, -31)                                                              \
    X(ORV_InvalidValue, -30)                                                                   \
    X(ORV_KernelArgInfoNotAvailable, -19)                                                      \
    X(ORV_DevicePartitionFailed, -18)                                                          \
    X(ORV_LinkProgramFailure, -17)                                                             \
    X(ORV_LinkerNotAvailable, -16)                                                             \
    X(ORV_CompileProgramFailure, -15)                                                          \
    X(ORV_ExecStatusErrorForEventsInWaitList, -14)                                             \
    X(ORV_MisalignedSubBufferOffset, -13)                                                      \
    X(ORV_MapFailure, -12)                                                                     \
    X(ORV_BuildProgramFailure, -11)                                                            \
    X(ORV_ImageFormatNotSupported, -10)                                                        \
    X(ORV_ImageFormatMismatch, -9)                                                             \
    X(ORV_MemCopyOverlap, -8)                                                                  \
    X(ORV_ProfilingInfoNotAvailable, -7)                                                       \
    X(ORV_OutOfHostMemory, -6)                                                                 \
    X(ORV_OutOfResources, -5)                                                                  \
    X(ORV_MemObjectAllocationFailure, -4)                                                      \
    X(ORV_CompilerNotAvailable, -3)                                                            \
    X(ORV_DeviceNotAvailable, -2)                                                              \
    X(ORV_DeviceNotFound, -1)                                                                  \
    X(ORV_Success, 0)                                                                          \
    X(ORV_STATUS_PREFIX_LEN, 4)

/* The values are written out by hand and run without a gap from 0 to 44 between the two bounds, so
   a property is in range when it is at least 0 and below ORV_PROPERTY_CNT. Nothing advances the
   count by itself: a property added at the end takes 45 and ORV_PROPERTY_CNT must become 46 in the
   same edit, or the new value would equal the count and fail that test. Inserting in the middle
   would renumber the later entries, and code already compiled with the old numbers would then ask
   for a different property. The bounds start with ORV_PROPERTY_, the entries between them with
   OP_. */
#define ORV_PROPERTY_LIST(X)                                                                   \
    X(ORV_PROPERTY_INVALID, -1)                                                                \
    X(OP_Name, 0)                                                                              \
    X(OP_Type, 1)                                                                              \
    X(OP_Value, 2)                                                                             \
    X(OP_ID, 3)                                                                                \
    X(OP_Description, 4)                                                                       \
    X(OP_Count, 5)                                                                             \
    X(OP_Size, 6)                                                                              \
    X(OP_Rank, 7)                                                                              \
    X(OP_Shape, 8)                                                                             \
    X(OP_SubUnits, 9)                                                                          \
    X(OP_SubUnitType, 10)                                                                      \
    X(OP_Keys, 11)                                                                             \
    X(OP_Vendor, 12)                                                                           \
    X(OP_Architecture, 13)                                                                     \
    X(OP_Version, 14)                                                                          \
    X(OP_MajorVersion, 15)                                                                     \
    X(OP_MinorVersion, 16)                                                                     \
    X(OP_CoreSubsystem, 17)                                                                    \
    X(OP_MemorySubsystem, 18)                                                                  \
    X(OP_Limits, 19)                                                                           \
    X(OP_Features, 20)                                                                         \
    X(OP_GlobalMemorySize, 21)                                                                 \
    X(OP_CoreMemorySize, 22)                                                                   \
    X(OP_CoreRegisterSize, 23)                                                                 \
    X(OP_SIMDSize, 24)                                                                         \
    X(OP_CoreClockRate, 25)                                                                    \
    X(OP_MemoryClockRate, 26)                                                                  \
    X(OP_MemoryBusWidth, 27)                                                                   \
    X(OP_MaxThreadsPerBlock, 28)                                                               \
    X(OP_TimeStamp, 29)                                                                        \
    X(OP_ElapsedTime, 30)                                                                      \
    X(OP_MaxThreadsPerThreadgroup, 31)                                                         \
    X(OP_MaxThreadgroupsPerCore, 32)                                                           \
    X(OP_MaxThreadgroupMemorySize, 33)                                                         \
    X(OP_Location, 34)                                                                         \
    X(OP_MaxTransferRate, 35)                                                                  \
    X(OP_UnifiedMemory, 36)                                                                    \
    X(OP_MaxBufferSize, 37)                                                                    \
    X(OP_DataTypes, 38)                                                                        \
    X(OP_ClockModes, 39)                                                                       \
    X(OP_BaseClock, 40)                                                                        \
    X(OP_PowerModes, 41)                                                                       \
    X(OP_MaxPower, 42)                                                                         \
    X(OP_CoreUtilization, 43)                                                                  \
    X(OP_MemoryUtilization, 44)                                                                \
    X(ORV_PROPERTY_CNT, 45)

/* Numbers run without a gap from 0 to 31, so a table with ORV_FUNCTION_CNT slots has exactly one
   for each function: OF_orvGetRuntimeProperty takes slot 0 and OF_orvFinalizeCommand slot 31, the
   last of 32. ORV_FUNCTION_INVALID is -1 and must be ruled out before a value is used as an index.
   A new function goes in just before the count, taking 32 and moving the count to 33; reordering
   or reusing numbers would make separately compiled code that holds the old ones name the wrong
   function. After the OF_ prefix, each name continues with orv and the function's own name. */
#define ORV_FUNCTION_LIST(X)                                                                   \
    X(ORV_FUNCTION_INVALID, -1)                                                                \
    X(OF_orvGetRuntimeProperty, 0)                                                             \
    X(OF_orvGetDeviceProperty, 1)                                                              \
    X(OF_orvCreateBuffer, 2)                                                                   \
    X(OF_orvGetBufferProperty, 3)                                                              \
    X(OF_orvCopyBuffer, 4)                                                                     \
    X(OF_orvFillBuffer, 5)                                                                     \
    X(OF_orvReleaseBuffer, 6)                                                                  \
    X(OF_orvCreateLibrary, 7)                                                                  \
    X(OF_orvCreateLibraryFromFile, 8)                                                          \
    X(OF_orvGetLibraryProperty, 9)                                                             \
    X(OF_orvReleaseLibrary, 10)                                                                \
    X(OF_orvGetKernel, 11)                                                                     \
    X(OF_orvGetKernelProperty, 12)                                                             \
    X(OF_orvCreateEvent, 13)                                                                   \
    X(OF_orvGetEventProperty, 14)                                                              \
    X(OF_orvSignalEvent, 15)                                                                   \
    X(OF_orvWaitEvent, 16)                                                                     \
    X(OF_orvReleaseEvent, 17)                                                                  \
    X(OF_orvCreateStream, 18)                                                                  \
    X(OF_orvGetStreamProperty, 19)                                                             \
    X(OF_orvReleaseStream, 20)                                                                 \
    X(OF_orvCreateSchedule, 21)                                                                \
    X(OF_orvGetScheduleProperty, 22)                                                           \
    X(OF_orvRunSchedule, 23)                                                                   \
    X(OF_orvReleaseSchedule, 24)                                                               \
    X(OF_orvCreateCommand, 25)                                                                 \
    X(OF_orvCreateSignalCommand, 26)                                                           \
    X(OF_orvCreateWaitCommand, 27)                                                             \
    X(OF_orvGetCommandProperty, 28)                                                            \
    X(OF_orvSetCommandArgument, 29)                                                            \
    X(OF_orvSetCommandScalar, 30)                                                              \
    X(OF_orvFinalizeCommand, 31)                                                               \
    X(ORV_FUNCTION_CNT, 32)

/* (full enumerator name, value, element size in bits) */
#define ORV_DATA_TYPE_LIST(X)                                                                  \
    X(ORV_DataType_Undefined, 0, 0)                                                            \
    X(ORV_DataType_F32, 1, 32)                                                                 \
    X(ORV_DataType_F16, 2, 16)                                                                 \
    X(ORV_DataType_BF16, 3, 16)                                                                \
    X(ORV_DataType_F8, 4, 8)                                                                   \
    X(ORV_DataType_BF8, 5, 8)                                                                  \
    X(ORV_DataType_F4, 6, 4)                                                                   \
    X(ORV_DataType_BF4, 7, 4)                                                                  \
    X(ORV_DataType_I32, 8, 32)                                                                 \
    X(ORV_DataType_U32, 9, 32)                                                                 \
    X(ORV_DataType_I16, 10, 16)                                                                \
    X(ORV_DataType_U16, 11, 16)                                                                \
    X(ORV_DataType_I8, 12, 8)                                                                  \
    X(ORV_DataType_U8, 13, 8)                                                                  \
    X(ORV_DataType_I4, 14, 4)                                                                  \
    X(ORV_DataType_U4, 15, 4)                                                                  \
    X(ORV_DataType_F64, 16, 64)                                                                \
    X(ORV_DataType_I64, 17, 64)                                                                \
    X(ORV_DataType_U64, 18, 64)                                                                \
    X(ORV_DataType_Bool, 19, 8)                                                                \
    X(ORV_DataType_Mask, 31, 0)                                                                \
    X(ORV_DataType_Block, 32, 0)                                                               \
    X(ORV_DataType_Block_8, 33, 32)                                                            \
    X(ORV_DataType_Block_16, 34, 16)                                                           \
    X(ORV_DataType_Block_32, 35, 16)                                                           \
    X(ORV_DataType_Flags_Mask, 96, 0)

#endif /* ORV_ORV_LISTS_H */

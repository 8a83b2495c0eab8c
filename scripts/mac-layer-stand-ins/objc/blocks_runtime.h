// Stand-in for the blocks runtime header GNUstep expects beside a blocks-aware runtime.
#pragma once
#ifdef __cplusplus
extern "C" {
#endif
void* _Block_copy (const void*);
void _Block_release (const void*);
#ifdef __cplusplus
}
#endif
#define Block_copy(x) ((__typeof (x)) _Block_copy ((const void*) (x)))
#define Block_release(x) _Block_release ((const void*) (x))

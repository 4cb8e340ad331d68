// Status codes returned by driver operations.
#pragma once

#define KST_SUCCESS 0
#define KST_FAILURE 1
#define KST_DEVICE_NOT_FOUND 2
#define KST_DEVICE_IS_STARTED 5
#define KST_INVALID_PARAM 15
#define KST_DEVICE_BUSY 21
#define KST_TIMEOUT 31
#define KST_IIC_ARB_LOST 1089

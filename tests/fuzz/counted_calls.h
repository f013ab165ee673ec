/*
 * Forced into the service routines' objects of the fuzz build (-include):
 * their calls of the simulated SCM go to the harness's counted versions
 * (harness.cpp), which fail every call once an input has made too many.
 * So a wait that the services' own reports keep going ends, while a loop
 * inside one simulated call still runs into libFuzzer's timeout.
 */
#ifndef TALVO_FUZZ_COUNTED_CALLS_H
#define TALVO_FUZZ_COUNTED_CALLS_H

#define OpenSCManagerW counted_OpenSCManagerW
#define GetServiceKeyNameW counted_GetServiceKeyNameW
#define GetServiceDisplayNameW counted_GetServiceDisplayNameW
#define OpenServiceW counted_OpenServiceW
#define StartServiceW counted_StartServiceW
#define QueryServiceStatus counted_QueryServiceStatus
#define ControlService counted_ControlService
#define CloseServiceHandle counted_CloseServiceHandle
#define FormatMessageW counted_FormatMessageW
#define GetTickCount counted_GetTickCount
#define Sleep counted_Sleep

#endif /* TALVO_FUZZ_COUNTED_CALLS_H */

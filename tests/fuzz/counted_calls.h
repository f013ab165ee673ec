/*
 * Forced into the service routines' objects of the fuzz build (-include):
 * their calls of the simulated SCM go to the harness's counted versions
 * (harness.cpp), which fail every call once an input has made too many.
 * So a wait that the services' own reports keep going ends, while a loop
 * inside one simulated call still runs into libFuzzer's timeout.
 */
#ifndef TALVO_FUZZ_COUNTED_CALLS_H
#define TALVO_FUZZ_COUNTED_CALLS_H

#define OpenSCManagerA counted_OpenSCManagerA
#define GetServiceKeyNameA counted_GetServiceKeyNameA
#define GetServiceDisplayNameA counted_GetServiceDisplayNameA
#define OpenServiceA counted_OpenServiceA
#define StartServiceA counted_StartServiceA
#define QueryServiceStatus counted_QueryServiceStatus
#define ControlService counted_ControlService
#define CloseServiceHandle counted_CloseServiceHandle
#define FormatMessageA counted_FormatMessageA
#define GetTickCount counted_GetTickCount
#define Sleep counted_Sleep

#endif /* TALVO_FUZZ_COUNTED_CALLS_H */

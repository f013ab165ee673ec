#include "machine.h"

#include <algorithm>

namespace snapshot {

const DWORD tried_rights[4] = {SERVICE_START, SERVICE_STOP, SERVICE_QUERY_STATUS, SERVICE_INTERROGATE};

namespace {

/* Closes a service handle on every path. */
struct service_handle {
	SC_HANDLE handle;
	explicit service_handle(SC_HANDLE h) : handle(h) {}
	~service_handle()
	{
		if (handle != NULL) {
			CloseServiceHandle(handle);
		}
	}
	service_handle(const service_handle &) = delete;
	service_handle &operator=(const service_handle &) = delete;
};

/* The strings of a REG_MULTI_SZ or lpDependencies list. */
std::vector<std::wstring> split_list(const wchar_t *list, size_t units)
{
	std::vector<std::wstring> names;
	size_t at = 0;
	while (at < units && list[at] != L'\0') {
		size_t end = at;
		while (end < units && list[end] != L'\0') {
			end++;
		}
		names.emplace_back(list + at, end - at);
		at = end + 1;
	}
	return names;
}

/* A REG_MULTI_SZ value of the service's key, or nothing. */
std::vector<std::wstring> registry_list(HKEY key, const wchar_t *value)
{
	DWORD type = 0;
	DWORD bytes = 0;
	if (RegQueryValueExW(key, value, NULL, &type, NULL, &bytes) != ERROR_SUCCESS || type != REG_MULTI_SZ ||
	    bytes < sizeof(wchar_t)) {
		return {};
	}
	std::vector<wchar_t> list(bytes / sizeof(wchar_t) + 2, L'\0');
	if (RegQueryValueExW(key, value, NULL, &type, (BYTE *)list.data(), &bytes) != ERROR_SUCCESS) {
		return {};
	}
	return split_list(list.data(), bytes / sizeof(wchar_t));
}

} // namespace

bool enumerate_services(SC_HANDLE manager, std::vector<found_service> *out, DWORD *error)
{
	const DWORD largest = 64u << 20;
	/* Small at first, so that a machine of a few dozen services takes the
	 * path of a large one too: a partial list, or none. */
	std::vector<BYTE> buffer(1u << 10);
	DWORD resume = 0;
	for (;;) {
		DWORD needed = 0;
		DWORD returned = 0;
		DWORD resume_before = resume;
		BOOL whole = EnumServicesStatusExW(manager, SC_ENUM_PROCESS_INFO, SERVICE_WIN32 | SERVICE_DRIVER,
		                                   SERVICE_STATE_ALL, buffer.data(), (DWORD)buffer.size(), &needed,
		                                   &returned, &resume, NULL);
		DWORD failure = whole ? ERROR_SUCCESS : GetLastError();
		if (!whole && failure != ERROR_MORE_DATA) {
			*error = failure;
			return false;
		}
		const ENUM_SERVICE_STATUS_PROCESSW *entries = (const ENUM_SERVICE_STATUS_PROCESSW *)buffer.data();
		for (DWORD i = 0; i < returned; i++) {
			found_service service;
			service.key = entries[i].lpServiceName != NULL ? entries[i].lpServiceName : L"";
			service.display = entries[i].lpDisplayName != NULL ? entries[i].lpDisplayName : L"";
			service.status = entries[i].ServiceStatusProcess;
			out->push_back(std::move(service));
		}
		if (whole) {
			return true;
		}
		if (returned == 0) {
			/* No entry for want of room: the same place again, with more. */
			if (buffer.size() >= largest) {
				*error = ERROR_MORE_DATA;
				return false;
			}
			resume = resume_before;
			buffer.resize(std::min<size_t>(largest, std::max<size_t>(buffer.size() * 2, (size_t)needed)));
		}
	}
}

void read_configuration(SC_HANDLE manager, found_service *service)
{
	service_handle opened(OpenServiceW(manager, service->key.c_str(), SERVICE_QUERY_CONFIG));
	if (opened.handle == NULL) {
		service->config_error = GetLastError();
		return;
	}
	DWORD needed = 0;
	std::vector<BYTE> buffer(4096);
	BOOL read = QueryServiceConfigW(opened.handle, (QUERY_SERVICE_CONFIGW *)buffer.data(), (DWORD)buffer.size(),
	                                &needed);
	if (!read && GetLastError() == ERROR_INSUFFICIENT_BUFFER && needed > buffer.size()) {
		buffer.resize(needed);
		read = QueryServiceConfigW(opened.handle, (QUERY_SERVICE_CONFIGW *)buffer.data(), (DWORD)buffer.size(),
		                           &needed);
	}
	if (!read) {
		service->config_error = GetLastError();
		return;
	}
	const QUERY_SERVICE_CONFIGW *config = (const QUERY_SERVICE_CONFIGW *)buffer.data();
	service->start_type = config->dwStartType;
	if (config->lpDependencies != NULL) {
		/* The list ends with an empty string, within the buffer. */
		const wchar_t *end = (const wchar_t *)(buffer.data() + buffer.size());
		service->dependencies = split_list(config->lpDependencies, (size_t)(end - config->lpDependencies));
	}
	if (!service->dependencies.empty()) {
		return;
	}
	/* Wine's QueryServiceConfigW names none, whatever the registry holds. */
	std::wstring path = L"SYSTEM\\CurrentControlSet\\Services\\" + service->key;
	HKEY key;
	if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
		return;
	}
	std::vector<std::wstring> services = registry_list(key, L"DependOnService");
	std::vector<std::wstring> groups = registry_list(key, L"DependOnGroup");
	RegCloseKey(key);
	for (const std::wstring &group : groups) {
		services.push_back(L"+" + group);
	}
	service->dependencies_from_registry = !services.empty();
	service->dependencies = std::move(services);
}

namespace {

void interrogate(SC_HANDLE opened, found_service *service)
{
	SERVICE_STATUS status = {};
	service->interrogated = true;
	if (!ControlService(opened, SERVICE_CONTROL_INTERROGATE, &status)) {
		service->interrogation_error = GetLastError();
	}
	service->interrogated_state = status.dwCurrentState;
}

} // namespace

void try_rights(SC_HANDLE manager, found_service *service)
{
	/* All at once first: an administrator is mostly granted them all, and
	 * on a large machine each open is a call to the manager. */
	DWORD all = 0;
	for (DWORD right : tried_rights) {
		all |= right;
	}
	service_handle whole(OpenServiceW(manager, service->key.c_str(), all));
	if (whole.handle != NULL) {
		service->granted = all;
		interrogate(whole.handle, service);
		return;
	}
	for (DWORD right : tried_rights) {
		service_handle opened(OpenServiceW(manager, service->key.c_str(), right));
		if (opened.handle == NULL) {
			continue;
		}
		service->granted |= right;
		if (right == SERVICE_INTERROGATE) {
			interrogate(opened.handle, service);
		}
	}
}

namespace {

bool pending(DWORD state)
{
	return state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING || state == SERVICE_CONTINUE_PENDING ||
	       state == SERVICE_PAUSE_PENDING;
}

/* Polls every 10 ms while the service stays in `state`, for at most two
 * minutes, from `began` (the tick of the request's answer). */
bool follow(SC_HANDLE service, DWORD state, SERVICE_STATUS now, ULONGLONG began, timed_change *change,
            std::wstring *reason)
{
	const ULONGLONG longest = 120000;
	ULONGLONG rise_first = 0;
	ULONGLONG rise_last = 0;
	DWORD rises = 0;
	DWORD check_point = now.dwCheckPoint;
	change->wait_hint = now.dwCurrentState == state ? now.dwWaitHint : 0;
	while (now.dwCurrentState == state) {
		Sleep(10);
		ULONGLONG tick = GetTickCount64();
		if (!QueryServiceStatus(service, &now)) {
			*reason = L"its status could not be queried (error " + std::to_wstring(GetLastError()) + L")";
			return false;
		}
		if (now.dwCurrentState == state) {
			change->wait_hint = std::max(change->wait_hint, now.dwWaitHint);
			if (now.dwCheckPoint > check_point) {
				if (rises == 0) {
					rise_first = tick;
				}
				rise_last = tick;
				rises++;
				check_point = now.dwCheckPoint;
			}
		}
		change->pending_ms = (DWORD)(tick - began);
		if (tick - began > longest) {
			*reason = L"it stayed pending for more than two minutes";
			return false;
		}
	}
	/* The time between rises; the first rise, when it is the only one, is
	 * one step from the start. */
	if (rises == 1) {
		change->step_ms = (DWORD)(rise_first - began);
	} else if (rises > 1) {
		change->step_ms = (DWORD)((rise_last - rise_first) / (rises - 1));
	}
	change->then = now.dwCurrentState;
	return true;
}

bool start_and_follow(SC_HANDLE service, timed_change *change, std::wstring *reason)
{
	if (!StartServiceW(service, 0, NULL)) {
		*reason = L"it could not be started (error " + std::to_wstring(GetLastError()) + L")";
		return false;
	}
	ULONGLONG began = GetTickCount64();
	SERVICE_STATUS now;
	if (!QueryServiceStatus(service, &now)) {
		*reason = L"its status could not be queried (error " + std::to_wstring(GetLastError()) + L")";
		return false;
	}
	return follow(service, SERVICE_START_PENDING, now, began, change, reason);
}

bool stop_and_follow(SC_HANDLE service, timed_change *change, std::wstring *reason)
{
	SERVICE_STATUS now;
	if (!ControlService(service, SERVICE_CONTROL_STOP, &now)) {
		*reason = L"it could not be stopped (error " + std::to_wstring(GetLastError()) + L")";
		return false;
	}
	return follow(service, SERVICE_STOP_PENDING, now, GetTickCount64(), change, reason);
}

} // namespace

bool measure(SC_HANDLE manager, const std::wstring &key, timed_change *start, timed_change *stop, std::wstring *reason)
{
	service_handle service(OpenServiceW(manager, key.c_str(), SERVICE_START | SERVICE_STOP | SERVICE_QUERY_STATUS));
	if (service.handle == NULL) {
		*reason = L"it could not be opened to start and stop it (error " + std::to_wstring(GetLastError()) + L")";
		return false;
	}
	SERVICE_STATUS now;
	if (!QueryServiceStatus(service.handle, &now)) {
		*reason = L"its status could not be queried (error " + std::to_wstring(GetLastError()) + L")";
		return false;
	}
	if (now.dwCurrentState == SERVICE_STOPPED) {
		if (!start_and_follow(service.handle, start, reason)) {
			return false;
		}
		if (start->then != SERVICE_RUNNING) {
			/* It ended as it was found. */
			*reason = L"its start ended in state " + std::to_wstring(start->then) + L", so no stop was timed";
			return false;
		}
		return stop_and_follow(service.handle, stop, reason);
	}
	if (now.dwCurrentState == SERVICE_RUNNING) {
		if (!stop_and_follow(service.handle, stop, reason)) {
			return false;
		}
		if (stop->then != SERVICE_STOPPED) {
			*reason = L"its stop ended in state " + std::to_wstring(stop->then) + L", so no start was timed";
			return false;
		}
		return start_and_follow(service.handle, start, reason);
	}
	*reason = pending(now.dwCurrentState) ? L"it is pending" : L"it is paused";
	*reason += L": only a stopped or a running service is started and stopped";
	return false;
}

} // namespace snapshot

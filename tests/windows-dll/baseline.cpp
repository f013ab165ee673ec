/* The smallest DLL built the way php_talvo.dll is, C++ exceptions included:
 * what it imports is what the compiler's runtime imports by itself. */
static void (*volatile hook)(void);

extern "C" __declspec(dllexport) void *get_module(void)
{
	try {
		if (hook != nullptr) {
			hook();
		}
	} catch (...) {
	}
	return nullptr;
}

// libwharfstock: the app store's view of installed apps.
#pragma once

// Stores the app's status (1 enabled, 0 installed but disabled); negative when the app is
// unknown or the query failed.
int App_Status_Get(const char* pszAppID, int* piStatus);

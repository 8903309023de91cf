#include "Module.h"

void CComModule::AddCreateWndData(_AtlCreateWndData*, void*) {}
void* CComModule::ExtractCreateWndData() { return nullptr; }

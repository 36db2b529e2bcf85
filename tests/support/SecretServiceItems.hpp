#pragma once

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstddef>
#include <string>

namespace tavi::test {

// Items of one service and account, counted directly in the Secret Service,
// so a test sees what the store really holds rather than what the adapter says.
inline std::size_t secretServiceItemCount(const std::string& service, const std::string& account) {
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
    g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
    GError* error = nullptr;
    GList* items = secret_service_search_sync(nullptr, nullptr, attributes, SECRET_SEARCH_ALL, nullptr, &error);
    g_hash_table_unref(attributes);
    if (error) {
        ADD_FAILURE() << "search failed: " << error->message;
        g_error_free(error);
    }
    const std::size_t count = g_list_length(items);
    g_list_free_full(items, g_object_unref);
    return count;
}

}  // namespace tavi::test

// Zip archives made by the tests themselves with libarchive: files (with a mode), folders and
// symbolic links, names written exactly as given (backslashes, "..", absolute paths included).
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace lumavrik::testing {

// Collects entries in the order the methods are called, and bytes() writes them into one zip in
// that same order; each adding method returns the builder so calls can be chained.
class ZipBuilder {
 public:
  ZipBuilder& file(std::string name, std::string content, unsigned mode = 0644) {
    entries_.push_back({std::move(name), std::move(content), AE_IFREG, mode});
    return *this;
  }
  ZipBuilder& folder(std::string name) {
    entries_.push_back({std::move(name), {}, AE_IFDIR, 0755});
    return *this;
  }
  // The link target is kept in the entry's content field.
  ZipBuilder& symlink(std::string name, std::string target) {
    entries_.push_back({std::move(name), std::move(target), AE_IFLNK, 0777});
    return *this;
  }

  // The whole archive.
  std::string bytes() const {
    // Names are UTF-8 whatever the program's locale.
    locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    // The thread's locale is switched only when the UTF-8 locale could be made; otherwise names
    // are written under the current locale, and nothing is restored at the end.
    locale_t previous = utf8 ? ::uselocale(utf8) : locale_t{};
    std::string out;
    archive* writer = archive_write_new();
    archive_write_set_format_zip(writer);
    // A last block of one byte stops libarchive from padding the output up to a full block.
    archive_write_set_bytes_in_last_block(writer, 1);
    // The callback appends every byte written into out.
    archive_write_open(writer, &out, nullptr, &append, nullptr);
    for (const auto& entry : entries_) {
      archive_entry* header = archive_entry_new();
      archive_entry_set_pathname_utf8(header, entry.name.c_str());
      archive_entry_set_filetype(header, entry.type);
      archive_entry_set_perm(header, entry.mode);
      if (entry.type == AE_IFLNK) {
        archive_entry_set_symlink_utf8(header, entry.content.c_str());
        // A link carries its target in the header, so it has no data.
        archive_entry_set_size(header, 0);
      } else {
        archive_entry_set_size(header, static_cast<la_int64_t>(entry.content.size()));
      }
      if (archive_write_header(writer, header) != ARCHIVE_OK)
        throw std::runtime_error(archive_error_string(writer));
      // Only regular files with content write data; folders and links write nothing after the
      // header.
      if (entry.type == AE_IFREG && !entry.content.empty())
        archive_write_data(writer, entry.content.data(), entry.content.size());
      archive_entry_free(header);
    }
    // Closing flushes whatever libarchive still holds into out.
    archive_write_close(writer);
    archive_write_free(writer);
    if (utf8) {
      ::uselocale(previous);
      ::freelocale(utf8);
    }
    return out;
  }

 private:
  struct Entry {
    std::string name;
    std::string content;  // the link target for a link
    unsigned type;
    unsigned mode;
  };

  static la_ssize_t append(archive*, void* out, const void* data, size_t size) {
    static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
    return static_cast<la_ssize_t>(size);
  }

  std::vector<Entry> entries_;
};

}  // namespace lumavrik::testing

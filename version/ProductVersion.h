#pragma once

#include <string>

// The version of this build of the library, fixed when it is built.
class ProductVersion {
public:
    // The one record of the process.
    static const ProductVersion& current();

    virtual int getVersion1() const;
    virtual int getVersion2() const;
    virtual int getVersion3() const;
    virtual int getBuildNumber() const;
    // 0 windows, 1 linux.
    virtual int getPlatformCode() const;
    virtual const char* getArchitecture() const;
    virtual const char* getConfiguration() const;
    virtual const char* getSourceRevision() const;
    virtual const char* getBuildTime() const;
    virtual const char* getBuildMachine() const;

    // The version formatted as one line of text, e.g. " 2.0.0.32 linux x64".
    class Description {
    public:
        Description() = default;
        virtual ~Description();

        // Formats the record; the text stays valid while this description
        // lives and until the next call.
        const char* text(const ProductVersion& version);
        // The text of the last call; empty before the first.
        const std::string& lastText() const { return text_; }

    private:
        std::string text_;
    };

protected:
    // Accessors are virtual so that a record of another build can be formatted.
    ProductVersion() = default;
    ProductVersion(const ProductVersion&) = delete;
    ProductVersion& operator=(const ProductVersion&) = delete;
    virtual ~ProductVersion() = default;
};

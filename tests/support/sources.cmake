target_sources(isokit_test_support PRIVATE support/image_maker.cc)
